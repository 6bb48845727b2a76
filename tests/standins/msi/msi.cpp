// Windows Installer's record of installed products, which this machine lacks. Knobs under "msi/": a product is
// installed when its product code, in braces, names a folder there, and each file in that folder is one of its
// properties, named as the documentation names them, with the property's text. The file ".context" says for whom it
// is installed: "machine" (also when it is missing), "user" (by the user, for themselves) or "managed" (for the user
// by an administrator). A product for a user is this machine's one user's.
//
// The declaration is written out here, so that a mistake in the compiler's header would show.
#include <algorithm>
#include <array>

#include "common/base/guid.hpp"
#include "common/base/text.hpp"
#include "common/base/unicode.hpp"
#include "tests/standins/controls.hpp"

namespace {

// MSIINSTALLCONTEXT's values, from the documentation.
constexpr DWORD user_managed = 1, user_unmanaged = 2, machine = 4, every_context = 7;

// Those of an advertised or installed product, and those of an installed one alone.
constexpr std::array<std::wstring_view, 26> properties{
    L"Transforms",    L"Language",     L"ProductName",   L"AssignmentType",   L"PackageCode",
    L"Version",       L"ProductIcon",  L"PackageName",   L"AuthorizedLUAApp", L"InstalledProductName",
    L"VersionString", L"HelpLink",     L"HelpTelephone", L"InstallLocation",  L"InstallSource",
    L"InstallDate",   L"Publisher",    L"LocalPackage",  L"URLInfoAbout",     L"URLUpdateInfo",
    L"VersionMinor",  L"VersionMajor", L"ProductID",     L"RegCompany",       L"RegOwner",
    L"InstanceType"};

bool is_product_code(std::wstring_view text) {
  if (text.size() != 38 || text.front() != L'{' || text.back() != L'}') return false;
  return base::Guid::parse(base::to_ascii_lower(base::to_utf8(text.substr(1, 36)))).has_value();
}

DWORD context_of(const std::string& folder) {
  const std::string context = knobs::text(folder + "/.context").value_or("machine");
  if (context == "user") return user_unmanaged;
  if (context == "managed") return user_managed;
  return machine;
}

// The length that it reports, and that it needs, leaves out the closing NUL; the buffer's size counts it.
UINT product_info(const wchar_t* product, DWORD contexts, const wchar_t* property, wchar_t* buffer, DWORD* size) {
  if (!product || !property || !is_product_code(product) || (buffer && !size)) return ERROR_INVALID_PARAMETER;
  const std::string folder = "msi/" + base::to_utf8(product);
  if (!win::is_folder(knobs::path(folder)) || !(context_of(folder) & contexts)) return ERROR_UNKNOWN_PRODUCT;
  if (std::ranges::find(properties, std::wstring_view(property)) == properties.end()) return ERROR_UNKNOWN_PROPERTY;
  const auto text = knobs::text(folder + "/" + base::to_utf8(property));
  if (!text) return ERROR_UNKNOWN_PROPERTY;
  const std::wstring value = base::to_wide(*text);
  if (!size) return ERROR_SUCCESS;
  const DWORD capacity = *size;
  *size = static_cast<DWORD>(value.size());
  if (!buffer) return ERROR_SUCCESS;
  if (capacity <= value.size()) return ERROR_MORE_DATA;
  value.copy(buffer, value.size());
  buffer[value.size()] = L'\0';
  return ERROR_SUCCESS;
}

}  // namespace

#define EXPORT extern "C" __declspec(dllexport)

// Whatever the context; a product that is installed for the user too is the user's, as the documentation says.
EXPORT UINT WINAPI MsiGetProductInfoW(const wchar_t* product, const wchar_t* property, wchar_t* buffer, DWORD* size) {
  return product_info(product, every_context, property, buffer, size);
}

// Only another user's products need a SID, and this machine has one user. The machine's products take none.
EXPORT UINT WINAPI MsiGetProductInfoExW(const wchar_t* product, const wchar_t* user, DWORD context,
                                        const wchar_t* property, wchar_t* buffer, DWORD* size) {
  const bool one_context = context == user_managed || context == user_unmanaged || context == machine;
  if (!one_context || user) return ERROR_INVALID_PARAMETER;
  return product_info(product, context, property, buffer, size);
}
