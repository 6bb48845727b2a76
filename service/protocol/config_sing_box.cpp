// The settings of sing-box's configuration that the check judges otherwise than every text, as sing-box documents
// them.
#include "service/protocol/config_rows.hpp"

namespace protocol {
namespace {

// The Shadowsocks management API adds and removes the users of inbounds at run time, and asks for no secret.
constexpr std::string_view managing_services[] = {"ssm-api"};

constexpr SettingRule settings[] = {
    {"experimental.clash_api.external_ui", Judge::unset, "clash_api.external_ui"},
    // A control API can also load a configuration that this check never saw.
    {"experimental.clash_api.external_controller", Judge::guarded, "clash_api.external_controller", "secret"},
    {"experimental.v2ray_api.listen", Judge::loopback, "v2ray_api"},
    // An HTTP server of profiles and of the collector, with no secret to ask for.
    {"experimental.debug.listen", Judge::guarded, "debug.listen"},
    {"services[].type", Judge::refused_values, "services", {}, managing_services},
    // The system proxy is a setting of Windows that programs outside the tunnel follow: no inbound may set it, nor have
    // a graphical client set it.
    {"inbounds[].set_system_proxy", Judge::off, "inbounds[{}].set_system_proxy"},
    {"inbounds[].platform.http_proxy.enabled", Judge::off, "inbounds[{}].platform.http_proxy"},
    // The core would set the machine's clock, which every account's logons, certificates and logs follow.
    {"ntp.write_to_system", Judge::off, "ntp.write_to_system"},
};

constexpr FileSetting file_settings[] = {
    {"log.output", "log.output"},
    {"experimental.cache_file.path", "cache_file"},
};

constexpr NotAFile not_files[] = {
    // The transports and the HTTP outbound take a URL path, and so do the DNS servers over HTTPS and HTTP/3.
    {"path", "http"},
    {"path", "ws"},
    {"path", "httpupgrade"},
    {"path", "https"},
    {"path", "h3"},
    {"process_path"},
    {"process_path_regex"},
    {"domain_regex"},
    {"password"},
    {"auth"},
    {"auth_str"},
    {"secret"},
    {"private_key"},  // a key itself: the file of a key is "private_key_path"
    {"public_key"},
    {"peer_public_key"},
    {"pre_shared_key"},
    {"psk"},
    {"userkey"},
    {"private_key_passphrase"},
    {"obfs", "hysteria"},  // its password: Hysteria 2 has an object there
    {"certificate"},
    {"client_certificate"},
    {"key"},
    {"config", {}, "ech"},
};

// Kinds that keep files of their own where these settings say, and elsewhere than in the working folder when they say
// nothing. Tailscale's endpoint keeps its state in "tailscale" and what Taildrop receives in "Taildrop", both in the
// working folder, and so needs no row: what it is told instead is judged like every text.
constexpr KindSetting keeps_files[] = {
    {"outbounds", "tor", "data_directory"},                               // else a new temporary folder of the account
    {"services", "ccm", "credential_path"},                               // else in the profile of the core's account
    {"services", "ocm", "credential_path"},                               // likewise
    {"acme", "", "data_directory"},                                       // likewise
    {"certificate_providers", "acme", "data_directory"},                  // likewise
    {"certificate_providers", "cloudflare-origin-ca", "data_directory"},  // in ACME's folder
};

// Tor is a program that the core starts, which would run as LocalSystem. These settings name the program, and give it
// arguments and options whose texts name files in a syntax of its own; left out, the core runs the one that it embeds.
constexpr KindSetting runs_program[] = {
    {"outbounds", "tor", "executable_path"},
    {"outbounds", "tor", "extra_args"},
    {"outbounds", "tor", "torrc"},
};

constexpr std::string_view tls_entries[] = {"tls", "ech", "acme"};
constexpr std::string_view tls_paths[] = {"key_path", "certificate_path", "client_certificate_path", "client_key_path",
                                          "data_directory"};

}  // namespace

const CoreRows sing_box_rows{
    .settings = settings,
    .file_settings = file_settings,
    .not_files = not_files,
    .keeps_files = keeps_files,
    .runs_program = runs_program,
    .bare_names = {tls_entries, tls_paths},
    .expands_variables = true,
};

}  // namespace protocol
