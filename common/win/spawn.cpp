#include "common/win/spawn.hpp"

#include <algorithm>
#include <array>

#include "common/base/unicode.hpp"
#include "common/win/file.hpp"
#include "common/win/process.hpp"

namespace win {
namespace {

// The extra facts of a child's start, which the startup information points to while this lives.
class AttributeList {
 public:
  Result<> attach(STARTUPINFOEXW& startup, DWORD count) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, count, 0, &size);
    storage_.resize(size);
    startup.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    TRY(check(InitializeProcThreadAttributeList(startup.lpAttributeList, count, 0, &size)));
    *attributes_.put() = startup.lpAttributeList;
    return {};
  }

  // The value has to outlive the list.
  Result<> set(DWORD_PTR attribute, void* value, std::size_t size) {
    return check(UpdateProcThreadAttribute(attributes_.get(), 0, attribute, value, size, nullptr, nullptr));
  }

 private:
  std::vector<char> storage_;
  Owner<LPPROC_THREAD_ATTRIBUTE_LIST, DeleteProcThreadAttributeList> attributes_;
};

// Inheritable copies of the three standard streams, and the attribute list that names them as all there is to inherit.
class InheritedStreams {
 public:
  Result<> attach(const Command& command, STARTUPINFOEXW& startup) {
    const Handle nowhere = TRY(open_file(Path("NUL"), {.access = GENERIC_READ | GENERIC_WRITE}));
    const std::array given = {command.input, command.output, command.error};
    for (std::size_t i = 0; i < given.size(); ++i) {
      TRY(check(DuplicateHandle(GetCurrentProcess(), given[i] ? given[i] : nowhere.get(), GetCurrentProcess(),
                                copies_[i].put(), 0, TRUE, DUPLICATE_SAME_ACCESS)));
      listed_[i] = copies_[i].get();
    }
    startup.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = listed_[0];
    startup.StartupInfo.hStdOutput = listed_[1];
    startup.StartupInfo.hStdError = listed_[2];
    TRY(list_.attach(startup, 1));
    return list_.set(PROC_THREAD_ATTRIBUTE_HANDLE_LIST, listed_.data(), sizeof listed_);
  }

 private:
  std::array<Handle, 3> copies_;
  std::array<HANDLE, 3> listed_{};
  AttributeList list_;
};

// Another process, named as the child's parent, whose token the child then gets.
class AdoptiveParent {
 public:
  Result<> attach(HANDLE parent, STARTUPINFOEXW& startup) {
    parent_ = parent;
    TRY(list_.attach(startup, 1));
    return list_.set(PROC_THREAD_ATTRIBUTE_PARENT_PROCESS, &parent_, sizeof parent_);
  }

 private:
  HANDLE parent_ = nullptr;
  AttributeList list_;
};

// A name may begin with "=", as those of the drives' current folders do.
int compare_names(std::wstring_view a, std::wstring_view b) {
  const auto length = [](std::wstring_view entry) {
    return static_cast<int>(std::min(entry.find(L'=', 1), entry.size()));
  };
  return CompareStringOrdinal(a.data(), length(a), b.data(), length(b), TRUE);
}

std::vector<std::wstring> own_environment() {
  std::vector<std::wstring> entries;
  const Owner<wchar_t*, FreeEnvironmentStringsW> own(GetEnvironmentStringsW());
  for (const wchar_t* entry = own.get(); entry && *entry; entry += std::wcslen(entry) + 1) entries.emplace_back(entry);
  return entries;
}

std::wstring environment_block(const Command& command) {
  std::vector<std::wstring> entries = command.environment ? *command.environment : own_environment();
  const auto remove = [&](const std::wstring& name) {
    std::erase_if(entries, [&](const auto& entry) { return compare_names(entry, name) == CSTR_EQUAL; });
  };
  for (const std::string& name : command.removed_variables) remove(base::to_wide(name));
  for (const auto& [name, value] : command.variables) {
    const std::wstring added = base::to_wide(name + '=' + value);
    remove(added);
    const auto follows = [&](const auto& entry) { return compare_names(entry, added) == CSTR_GREATER_THAN; };
    entries.insert(std::ranges::find_if(entries, follows), added);
  }

  std::wstring block;
  for (const std::wstring& entry : entries) block.append(entry).push_back(L'\0');
  return block;
}

constexpr DWORD invalid_image_hash = 577;  // ERROR_INVALID_IMAGE_HASH, which MinGW's headers lack

// Whoever could change the program's path while the caller held its file could have put another file in its place.
Result<> check_image(HANDLE process, HANDLE image) {
  const Handle started = TRY(open_file(TRY(query_image_path(process)), {.access = 0}));
  if (TRY(file_identity(started.get())) != TRY(file_identity(image))) return fail(os_error(invalid_image_hash));
  return {};
}

}  // namespace

std::wstring quote_argument(std::wstring_view argument) {
  const auto needs_quotes = [](wchar_t unit) { return unit == L'"' || base::is_white_space(unit); };
  if (!argument.empty() && std::ranges::none_of(argument, needs_quotes)) return std::wstring(argument);
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t unit : argument) {
    if (unit == L'"') quoted.append(backslashes + 1, L'\\');
    backslashes = unit == L'\\' ? backslashes + 1 : 0;
    quoted.push_back(unit);
  }
  return quoted.append(backslashes, L'\\') + L'"';
}

std::wstring command_line(const Command& command) {
  std::wstring line = L'"' + command.program.wide() + L'"';
  for (const std::string& argument : command.arguments) line += L' ' + quote_argument(base::to_wide(argument));
  if (!command.raw_arguments.empty()) line += L' ' + base::to_wide(command.raw_arguments);
  return line;
}

Result<Child> spawn(const Command& command) {
  std::wstring line = command_line(command);
  if (!command.program.is_absolute() || line.contains(L'\0')) return fail(os_error(ERROR_INVALID_NAME));

  STARTUPINFOEXW startup{.StartupInfo = {.cb = sizeof startup}};
  InheritedStreams streams;
  AdoptiveParent parent;
  const bool inherits = command.input || command.output || command.error;
  // What a child inherits comes from its parent, where these handles mean nothing; so does its token.
  if (command.parent && (inherits || command.token)) return fail(os_error(ERROR_INVALID_PARAMETER));
  if (inherits) TRY(streams.attach(command, startup));
  if (command.parent) TRY(parent.attach(command.parent, startup));

  std::wstring environment = environment_block(command);
  const DWORD flags = command.flags | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT |
                      (command.job || command.image ? CREATE_SUSPENDED : 0);
  const wchar_t* folder = command.working_folder.empty() ? nullptr : command.working_folder.c_str();
  PROCESS_INFORMATION created;
  const bool created_process =
      command.token ? CreateProcessAsUserW(command.token, command.program.c_str(), line.data(), nullptr, nullptr,
                                           inherits, flags, environment.data(), folder, &startup.StartupInfo, &created)
                    : CreateProcessW(command.program.c_str(), line.data(), nullptr, nullptr, inherits, flags,
                                     environment.data(), folder, &startup.StartupInfo, &created);
  TRY(check(created_process));
  Child child{Handle(created.hProcess), created.dwProcessId};
  const Handle thread(created.hThread);
  if (!command.job && !command.image) return child;

  Result<> running = command.job ? check(AssignProcessToJobObject(command.job, child.process.get())) : Result<>();
  if (running && command.image) running = check_image(child.process.get(), command.image);
  if (running) running = check(ResumeThread(thread.get()) != static_cast<DWORD>(-1));
  if (running) return child;
  TerminateProcess(child.process.get(), 1);
  return fail(running.error());
}

Result<Handle> create_job() {
  return owned_handle(CreateJobObjectW(nullptr, nullptr));
}

Result<> set_kill_on_close(HANDLE job) {
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  return check(SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits));
}

Result<Handle> create_kill_on_close_job() {
  Handle job = TRY(create_job());
  TRY(set_kill_on_close(job.get()));
  return job;
}

Result<AnonymousPipe> create_anonymous_pipe() {
  AnonymousPipe pipe;
  TRY(check(CreatePipe(pipe.read.put(), pipe.write.put(), nullptr, 0)));
  return pipe;
}

}  // namespace win
