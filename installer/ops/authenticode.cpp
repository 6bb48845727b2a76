#include "installer/ops/authenticode.hpp"

#include <windows.h>

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <vector>

#include "common/base/text.hpp"
#include "common/base/unicode.hpp"
#include "common/win/handle.hpp"
#include "common/win/library.hpp"

#define CRYPT32(name) LATE_IMPORT(crypt32, name)

namespace ops {
namespace {

void close_store(HCERTSTORE store) {
  CRYPT32(CertCloseStore)(store, 0);
}

void close_message(HCRYPTMSG message) {
  CRYPT32(CryptMsgClose)(message);
}

void free_certificate(PCCERT_CONTEXT certificate) {
  CRYPT32(CertFreeCertificateContext)(certificate);
}

using Certificate = win::Owner<PCCERT_CONTEXT, free_certificate>;

struct Signature {
  win::Owner<HCERTSTORE, close_store> certificates;
  win::Owner<HCRYPTMSG, close_message> message;
};

Result<Signature> read_signature(const win::Path& program) {
  Signature signature;
  if (!CRYPT32(CryptQueryObject)(CERT_QUERY_OBJECT_FILE, program.c_str(), CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                                 CERT_QUERY_FORMAT_FLAG_BINARY, 0, nullptr, nullptr, nullptr,
                                 signature.certificates.put(), signature.message.put(), nullptr)) {
    return fail("Не удалось прочитать сертификат подписи файла");
  }
  return signature;
}

Result<Certificate> find_signer(const Signature& signature) {
  DWORD size = 0;
  const auto read_signer = [&](void* buffer) {
    return CRYPT32(CryptMsgGetParam)(signature.message.get(), CMSG_SIGNER_INFO_PARAM, 0, buffer, &size);
  };
  if (!read_signer(nullptr)) return fail("Не удалось получить сведения о подписанте");
  std::vector<CMSG_SIGNER_INFO> signer(size / sizeof(CMSG_SIGNER_INFO) + 1);  // the first points into the rest
  if (!read_signer(signer.data())) return fail("Не удалось прочитать сведения о подписанте");

  const CERT_INFO wanted{.SerialNumber = signer[0].SerialNumber, .Issuer = signer[0].Issuer};
  Certificate certificate(CRYPT32(CertFindCertificateInStore)(signature.certificates.get(),
                                                              X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                                              CERT_FIND_SUBJECT_CERT, &wanted, nullptr));
  if (!certificate) return fail("Сертификат подписанта не найден в хранилище подписи");
  return certificate;
}

Result<std::string> signer_name(const win::Path& program) {
  const Signature signature = TRY(read_signature(program));
  const Certificate signer = TRY(find_signer(signature));
  wchar_t name[256];
  const DWORD length =
      CRYPT32(CertGetNameStringW)(signer.get(), CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, std::size(name));
  if (length < 2) return fail("Не удалось прочитать имя издателя сертификата");
  return base::to_utf8({name, length - 1});
}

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

  // The certificate that the verified signature was made with.
  const CERT_CONTEXT* signing_certificate() const {
    CRYPT_PROVIDER_DATA* data = LATE_IMPORT(wintrust, WTHelperProvDataFromStateData)(request_.hWVTStateData);
    const CRYPT_PROVIDER_SGNR* signer =
        data ? LATE_IMPORT(wintrust, WTHelperGetProvSignerFromChain)(data, 0, FALSE, 0) : nullptr;
    return signer && signer->csCertChain > 0 ? signer->pasCertChain[0].pCert : nullptr;
  }

 private:
  std::uint32_t ask(DWORD state_action) {
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    request_.dwStateAction = state_action;
    return LATE_IMPORT(wintrust, WinVerifyTrust)(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &request_);
  }

  WINTRUST_FILE_INFO file_;
  WINTRUST_DATA request_;
  std::uint32_t verdict_;
};

}  // namespace

Result<> verify_authenticode(const win::Path& program, HANDLE opened) {
  return Verification(program, opened).verdict();
}

Result<Signer> verify_signer(const win::Path& program, HANDLE opened) {
  const Verification verification(program, opened);
  TRY(verification.verdict());
  const CERT_CONTEXT* certificate = verification.signing_certificate();
  if (!certificate) return fail("Не удалось получить сведения о подписанте");
  const CERT_NAME_BLOB& subject = certificate->pCertInfo->Subject;
  return Signer{std::string(reinterpret_cast<const char*>(subject.pbData), subject.cbData)};
}

Result<> verify_authenticode(const win::Path& program, std::string_view publisher) {
  TRY(verify_authenticode(program));
  const std::string name = TRY(signer_name(program));
  if (base::equals_ignore_ascii_case(name, publisher)) return {};
  return fail("Неожиданный издатель цифровой подписи: {} (ожидался {})", name, publisher);
}

}  // namespace ops
