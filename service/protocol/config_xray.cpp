// The settings of xray's configuration that the check judges otherwise than every text, as xray documents them.
#include "service/protocol/config_rows.hpp"

namespace protocol {
namespace {

// Xray's API has no secret, so it may serve only what reads: the statistics and the observatory. The others add and
// change inbounds, outbounds, users and rules, or restart the logger.
constexpr std::string_view reading_services[] = {"StatsService", "ObservatoryService"};

constexpr SettingRule settings[] = {
    {"api.listen", Judge::loopback, "api"},
    {"metrics.listen", Judge::loopback, "metrics"},
    {"api.services", Judge::only_values, "api", {}, reading_services},
};

constexpr FileSetting file_settings[] = {
    {"log.access", "log"},
    {"log.error", "log"},
};

constexpr NotAFile not_files[] = {
    // The transports and the fallbacks take URL paths.
    {"path", {}, "wsSettings"},
    {"path", {}, "httpSettings"},
    {"path", {}, "httpupgradeSettings"},
    {"path", {}, "xhttpSettings"},
    {"path", {}, "splithttpSettings"},
    {"path", {}, "request"},
    {"path", {}, "fallbacks"},
    {"serviceName", {}, "grpcSettings"},
    {"spiderX"},
    {"password"},
    {"pass"},
    {"secretKey"},
    {"privateKey"},
    {"publicKey"},
    {"preSharedKey"},
    {"seed"},
    {"mldsa65Seed"},
    {"mldsa65Verify"},
    {"pinnedPeerCertificateChainSha256"},
    {"pinnedPeerCertificatePublicKeySha256"},
    {"echConfigList"},
    {"echServerKeys"},
    {"certificate"},
    {"key"},
    {"decryption"},
    {"encryption"},
};

// A rule's domain or IP "ext:FILE:TAG" is read from FILE in the folder of assets, and so are the others; the keys of
// the DNS hosts take the same forms.
constexpr std::string_view file_prefixes[] = {"ext:", "ext-domain:", "ext-ip:"};

constexpr std::string_view tls_entries[] = {"tlsSettings", "realitySettings", "certificates"};
constexpr std::string_view tls_paths[] = {"certificateFile", "keyFile"};
constexpr std::string_view key_logs[] = {"masterKeyLog"};

// Xray serves its API and its metrics also to whatever names their tags as an outbound's.
constexpr RoutedApi apis[] = {{"api", "api"}, {"metrics", "metrics"}};
constexpr Place inbound_tags[] = {"inbounds[].tag", "routing.rules[].inboundTag",
                                  "routing.settings.rules[].inboundTag"};
constexpr Place rules[] = {"routing.rules[]", "routing.settings.rules[]"};
constexpr Place selectors[] = {"routing.balancers[].selector", "observatory.subjectSelector",
                               "burstObservatory.subjectSelector"};

}  // namespace

const CoreRows xray_rows{
    .settings = settings,
    .file_settings = file_settings,
    .not_files = not_files,
    .file_prefixes = file_prefixes,
    .bare_names = {tls_entries, tls_paths, key_logs},
    .routing = {apis, inbound_tags, rules, selectors},
};

}  // namespace protocol
