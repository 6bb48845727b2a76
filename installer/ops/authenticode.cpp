#include "installer/ops/authenticode.hpp"

#include <windows.h>

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <algorithm>

#include "common/base/text.hpp"
#include "common/base/unicode.hpp"
#include "common/win/error.hpp"
#include "common/win/file.hpp"
#include "common/win/handle.hpp"
#include "common/win/library.hpp"

#define CRYPT32(name) LATE_IMPORT(crypt32, name)

namespace ops {
namespace {

void close_store(HCERTSTORE store) {
  CRYPT32(CertCloseStore)(store, 0);
}

void free_chain(PCCERT_CHAIN_CONTEXT chain) {
  CRYPT32(CertFreeCertificateChain)(chain);
}

using Store = win::Owner<HCERTSTORE, close_store>;
using Chain = win::Owner<PCCERT_CHAIN_CONTEXT, free_chain>;

// Windows' verdict, and while it is kept, the state that it reached it in.
class Verification {
 public:
  Verification(const win::Path& program, HANDLE opened)
      : file_{.cbStruct = sizeof file_, .pcwszFilePath = program.c_str(), .hFile = opened},
        request_{.cbStruct = sizeof request_,
                 .dwUIChoice = WTD_UI_NONE,
                 .fdwRevocationChecks = WTD_REVOKE_NONE,
                 .dwUnionChoice = WTD_CHOICE_FILE,
                 .pFile = &file_} {
    verdict_ = ask(WTD_STATEACTION_VERIFY);
  }
  Verification(const Verification&) = delete;
  Verification& operator=(const Verification&) = delete;
  ~Verification() { ask(WTD_STATEACTION_CLOSE); }

  Result<> verdict() const {
    if (verdict_ != 0) return fail("Проверка цифровой подписи Authenticode не пройдена (0x{:08x})", verdict_);
    return {};
  }

  // The signer of the verified signature, and the certificate that it was made with.
  const CRYPT_PROVIDER_SGNR* signer() const {
    CRYPT_PROVIDER_DATA* data = provider();
    const CRYPT_PROVIDER_SGNR* signer =
        data ? LATE_IMPORT(wintrust, WTHelperGetProvSignerFromChain)(data, 0, FALSE, 0) : nullptr;
    return signer && signer->csCertChain > 0 ? signer : nullptr;
  }

  // The signed message as the verification read it, through the held file.
  HCRYPTMSG message() const {
    const CRYPT_PROVIDER_DATA* data = provider();
    return data ? data->hMsg : nullptr;
  }

 private:
  CRYPT_PROVIDER_DATA* provider() const {
    return LATE_IMPORT(wintrust, WTHelperProvDataFromStateData)(request_.hWVTStateData);
  }

  std::uint32_t ask(DWORD state_action) {
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    request_.dwStateAction = state_action;
    return LATE_IMPORT(wintrust, WinVerifyTrust)(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &request_);
  }

  WINTRUST_FILE_INFO file_;
  WINTRUST_DATA request_;
  std::uint32_t verdict_;
};

// Windows' Authenticode policy on a chain. A chain that stops short of a root is refused as that policy refuses it,
// whatever a policy provider answers: it reaches no root that the machine trusts, and its last certificate is no root
// to compare.
Result<> judge(const CERT_CHAIN_CONTEXT& chain) {
  CERT_CHAIN_POLICY_PARA policy{.cbSize = sizeof policy};
  CERT_CHAIN_POLICY_STATUS status{.cbSize = sizeof status};
  if (!CRYPT32(CertVerifyCertificateChainPolicy)(CERT_CHAIN_POLICY_AUTHENTICODE, &chain, &policy, &status)) {
    return fail(win::last_error().within("Не удалось проверить цепочку сертификатов подписи"));
  }
  auto refusal = static_cast<std::uint32_t>(status.dwError);
  if (refusal == 0 && (chain.TrustStatus.dwErrorStatus & CERT_TRUST_IS_PARTIAL_CHAIN) != 0) refusal = CERT_E_CHAINING;
  if (refusal == 0) return {};
  return fail("Цепочка сертификатов подписи не ведёт к корню, которому доверяет компьютер (0x{:08x})", refusal);
}

// The chain of the signing certificate as the machine's own engine builds it, from the certificates that the signature
// carries, as of the time that the verification took. The default engine would also trust the roots of the account's
// own store, to which its unelevated programs may add.
Result<Chain> machine_chain(const CRYPT_PROVIDER_SGNR& signer, HCRYPTMSG message) {
  const Store carried(
      CRYPT32(CertOpenStore)(CERT_STORE_PROV_MSG, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, message));
  if (!carried) return fail("Не удалось прочитать сертификаты подписи");
  LPSTR code_signing[] = {const_cast<LPSTR>(szOID_PKIX_KP_CODE_SIGNING)};
  CERT_CHAIN_PARA request{.cbSize = sizeof request,
                          .RequestedUsage = {.dwType = USAGE_MATCH_TYPE_AND,
                                             .Usage = {.cUsageIdentifier = 1, .rgpszUsageIdentifier = code_signing}}};
  FILETIME as_of = signer.sftVerifyAsOf;
  Chain chain;
  if (!CRYPT32(CertGetCertificateChain)(HCCE_LOCAL_MACHINE, signer.pasCertChain[0].pCert, &as_of, carried.get(),
                                        &request, 0, nullptr, chain.put())) {
    return fail(win::last_error().within("Не удалось построить цепочку сертификатов подписи"));
  }
  TRY(judge(*chain.get()));
  if (chain->cChain == 0 || chain->rgpChain[0]->cElement == 0) return fail("Цепочка сертификатов подписи пуста");
  return chain;
}

std::string encoded(const CERT_CHAIN_ELEMENT& element) {
  const CERT_CONTEXT& certificate = *element.pCertContext;
  return {reinterpret_cast<const char*>(certificate.pbCertEncoded), certificate.cbCertEncoded};
}

Signer signer_of(const CERT_CHAIN_CONTEXT& chain) {
  const CERT_SIMPLE_CHAIN& first = *chain.rgpChain[0];
  const CERT_SIMPLE_CHAIN& last = *chain.rgpChain[chain.cChain - 1];
  const CERT_NAME_BLOB& subject = first.rgpElement[0]->pCertContext->pCertInfo->Subject;
  return {.subject = std::string(reinterpret_cast<const char*>(subject.pbData), subject.cbData),
          .issuer = encoded(*first.rgpElement[std::min<DWORD>(1, first.cElement - 1)]),
          .root = encoded(*last.rgpElement[last.cElement - 1])};
}

// The signer's chain of a verification that Windows has passed, built and judged by the machine's engine.
Result<Chain> verified_chain(const Verification& verification) {
  TRY(verification.verdict());
  const CRYPT_PROVIDER_SGNR* signer = verification.signer();
  if (!signer || !verification.message()) return fail("Не удалось получить сведения о подписанте");
  return machine_chain(*signer, verification.message());
}

Result<std::string> display_name(const CERT_CONTEXT& certificate) {
  wchar_t name[256];
  const DWORD length =
      CRYPT32(CertGetNameStringW)(&certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, std::size(name));
  if (length < 2) return fail("Не удалось прочитать имя издателя сертификата");
  return base::to_utf8({name, length - 1});
}

}  // namespace

Result<> verify_authenticode(const win::Path& program, HANDLE opened) {
  const Verification verification(program, opened);
  TRY(verified_chain(verification));
  return {};
}

Result<Signer> verify_signer(const win::Path& program, HANDLE opened) {
  const Verification verification(program, opened);
  const Chain chain = TRY(verified_chain(verification));
  return signer_of(*chain.get());
}

Result<win::Handle> verify_authenticode(const win::Path& program, std::string_view publisher) {
  win::Handle file = TRY(win::open_file(program, {.access = GENERIC_READ, .share = FILE_SHARE_READ}));
  const Verification verification(program, file.get());
  const Chain chain = TRY(verified_chain(verification));
  const std::string name = TRY(display_name(*chain->rgpChain[0]->rgpElement[0]->pCertContext));
  if (!base::equals_ignore_ascii_case(name, publisher)) {
    return fail("Неожиданный издатель цифровой подписи: {} (ожидался {})", name, publisher);
  }
  return file;
}

}  // namespace ops
