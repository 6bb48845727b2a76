// A proxy core that carries no traffic. It loads its configuration as the engine of its name would, with the files of
// rules that it names, brings up the TUN adapter that is configured there, and runs until it is asked to end. It tells
// how it was started, and with which privileges in its token.
//
// Faults of "core": crash, no-routes.
#include "common/win/console.hpp"
#include "common/win/environment.hpp"
#include "common/win/token.hpp"
#include "tests/standins/controls.hpp"

namespace {

using Arguments = std::vector<std::wstring>;

Result<json::Value> load_config(std::string_view engine, const Arguments& arguments) {
  const Arguments options = engine == "mihomo.exe" ? Arguments{L"-d", L".", L"-f"} : Arguments{L"run", L"-c"};
  if (arguments.empty() || Arguments(arguments.begin(), arguments.end() - 1) != options) return fail("bad arguments");
  if (engine == "xray.exe") TRY(win::metadata(win::Path("wintun.dll")).context("wintun.dll"));
  return json::parse(TRY(win::read_file(win::Path(arguments.back())).context("configuration")));
}

// Where the engine finds a file of rules: a sing-box rule set of the type "local", a mihomo provider of the type
// "file".
std::vector<std::string> rule_file_paths(const json::Value& config) {
  std::vector<std::string> paths;
  if (const json::Array* rule_sets = config["route"]["rule_set"].as_array()) {
    for (const json::Value& rule_set : *rule_sets) {
      if (rule_set["type"] == "local" && rule_set["path"].as_string())
        paths.emplace_back(*rule_set["path"].as_string());
    }
  }
  if (const json::Object* providers = config["rule-providers"].as_object()) {
    for (const auto& [name, provider] : *providers) {
      if (provider["type"] == "file" && provider["path"].as_string()) paths.emplace_back(*provider["path"].as_string());
    }
  }
  return paths;
}

// Reads each as the engine would, by its path from the working folder, and tells what it found there.
Result<> load_rule_files(const json::Value& config) {
  for (const std::string& path : rule_file_paths(config)) {
    const std::string rules = TRY(win::read_file(win::Path(path)).context("rule-set {}", path));
    standin::record_call("core-rules", {{"path", path}, {"content", rules}});
  }
  return {};
}

// A tor outbound keeps its state in its data folder, which the engine makes where its configuration says.
Result<> keep_own_files(const json::Value& config) {
  const json::Array* outbounds = config["outbounds"].as_array();
  for (const json::Value& outbound : outbounds ? *outbounds : json::Array()) {
    const auto folder = outbound["data_directory"].as_string();
    if (outbound["type"] != "tor" || !folder) continue;
    const win::Path data(*folder);
    TRY(win::create_directories(data / "keys"));
    TRY(standin::put_file(data / "keys" / "secret_id_key", "a key"));
    TRY(standin::put_file(data / "state", "a state"));
  }
  return {};
}

json::Object describe_adapter(const json::Value& name, std::initializer_list<json::Value> address_lists) {
  json::Array addresses;
  for (const json::Value& list : address_lists) {
    if (const json::Array* each = list.as_array()) addresses.insert(addresses.end(), each->begin(), each->end());
  }
  return {{"name", name}, {"addresses", addresses}, {"routed", standin::fault("core") != "no-routes"}};
}

json::Value configured_adapter(const json::Value& config) {
  if (const json::Value* tun = config.find("tun")) {
    return describe_adapter((*tun)["device"], {(*tun)["inet4-address"], (*tun)["inet6-address"]});
  }
  if (const json::Array* inbounds = config["inbounds"].as_array()) {
    for (const json::Value& inbound : *inbounds) {
      const json::Value& settings = inbound["settings"];
      if (inbound["type"] == "tun") return describe_adapter(inbound["interface_name"], {inbound["address"]});
      if (inbound["protocol"] == "tun") return describe_adapter(settings["name"], {settings["gateway"]});
    }
  }
  return nullptr;
}

Result<win::Handle> bring_up(const json::Value& adapter, const win::Path& stage) {
  if (!adapter["name"].as_string()) return win::Handle();
  TRY(win::create_directories(standin::adapters_dir()));
  win::Handle file =
      TRY(win::open_file(standin::adapters_dir() / stage.name(),
                         {.access = GENERIC_WRITE, .share = FILE_SHARE_READ, .disposition = CREATE_ALWAYS}));
  TRY(win::write_all(file.get(), json::to_text(adapter)));
  return file;
}

Result<win::Handle> open_event(std::string_view what, const win::Path& stage) {
  return win::owned_handle(OpenEventW(EVENT_ALL_ACCESS, FALSE, standin::core_event_name(what, stage).c_str()));
}

Result<> record_start(const win::Path& program, const win::Path& folder) {
  json::Array arguments;
  for (const std::wstring& argument : win::arguments()) arguments.emplace_back(win::Path(argument).text());
  json::Array privileges;
  const win::Handle token = TRY(win::open_process_token(GetCurrentProcess()));
  for (std::string& name : TRY(win::privilege_names(token.get()))) privileges.emplace_back(std::move(name));
  standin::record_call(
      "core",
      {{"program", program.text()}, {"arguments", arguments}, {"folder", folder.text()}, {"privileges", privileges}});
  return {};
}

Result<> run() {
  const win::Path program = TRY(win::current_exe());
  TRY(record_start(program, TRY(win::final_path(win::Path("."))).without_verbatim_prefix()));
  if (standin::fault("core") == "crash") return fail("the core was told to crash");

  const win::Path stage = program.parent();
  const json::Value config = TRY(load_config(program.name(), win::arguments()));
  TRY(load_rule_files(config));
  TRY(keep_own_files(config));
  const win::Handle adapter = TRY(bring_up(configured_adapter(config), stage));
  const win::Handle interrupt = TRY(open_event("break", stage));
  win::write_text(win::Stream::output, "INFO[0000] started\n").ignore();
  SetEvent(TRY(open_event("up", stage)).get());
  win::wait_for(interrupt.get(), win::forever);
  standin::record_call("core-shutdown", {{"program", program.text()}});
  return {};
}

}  // namespace

int wmain() {
  const Result<> ran = run();
  if (!ran) win::write_text(win::Stream::error, fmt::format("panic: {}\n", ran.error())).ignore();
  return ran ? 0 : 2;
}
