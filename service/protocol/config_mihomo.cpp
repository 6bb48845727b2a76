// The settings of mihomo's configuration that the check judges otherwise than every text, as mihomo documents them.
#include "service/protocol/config_rows.hpp"

namespace protocol {
namespace {

constexpr std::string_view external_access = "mihomo содержит запрещённую директиву внешнего доступа";

constexpr SettingRule settings[] = {
    {"external-ui", Judge::unset, {}, {}, {}, external_access},
    {"external-controller-unix", Judge::unset, {}, {}, {}, external_access},
    {"external-controller-pipe", Judge::unset, {}, {}, {}, external_access},
    // A control API can also load a configuration that this check never saw.
    {"external-controller", Judge::guarded, "external-controller", "secret"},
    {"external-controller-tls", Judge::guarded, "external-controller-tls", "secret"},
    // The core would set the machine's clock, which every account's logons, certificates and logs follow.
    {"ntp.write-to-system", Judge::off, "ntp.write-to-system"},
};

// Its TLS and SSH keys and certificates, which hold a file's name or the PEM itself.
constexpr std::string_view file_keys[] = {"certificate", "private-key", "ca", "client-auth-cert"};

constexpr NotAFile not_files[] = {
    // The transports' options take URL paths.
    {"path", {}, "ws-opts"},
    {"path", {}, "h2-opts"},
    {"path", {}, "http-opts"},
    {"path", {}, "xhttp-opts"},
    {"path", {}, "plugin-opts"},
    {"external-doh-server"},
    {"filter"},
    {"exclude-filter"},
    {"password"},
    {"obfs-password"},
    {"auth-str"},
    {"secret"},
    {"authentication"},  // "user:password", and a user may be called "c"
    {"public-key"},
    {"pre-shared-key"},
    {"psk"},
    {"obfs", "hysteria"},
    {"private-key", "wireguard"},  // elsewhere it may name the file of a key
    {"ca-str"},
};

// The members of these are named by the user, so that an object there stands under no member that a row knows.
constexpr std::string_view named_members[] = {"rule-providers", "proxy-providers"};

}  // namespace

const CoreRows mihomo_rows{
    .settings = settings,
    .file_keys = file_keys,
    .not_files = not_files,
    .named_members = named_members,
    .reads_yaml = true,
};

}  // namespace protocol
