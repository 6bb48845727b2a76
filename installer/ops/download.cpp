#include "installer/ops/download.hpp"

#include <windows.h>

#include <winhttp.h>

#include "common/win/clock.hpp"
#include "common/win/handle.hpp"
#include "common/win/library.hpp"

#define WINHTTP(name) LATE_IMPORT(winhttp, name)

namespace ops {
namespace {

constexpr std::size_t max_body_size = 64 << 20;

void close_internet(HINTERNET handle) {
  WINHTTP(WinHttpCloseHandle)(handle);
}

using Internet = win::Owner<HINTERNET, close_internet>;

Result<Internet> open_session() {
  const auto open = [](DWORD proxy) {
    return win::owned_handle<Internet>(WINHTTP(WinHttpOpen)(L"Quenderwick-Installer/1.0", proxy, nullptr, nullptr, 0));
  };
  auto session = open(WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY);
  if (!session) session = open(WINHTTP_ACCESS_TYPE_DEFAULT_PROXY).context("WinHttpOpen");
  if (session) WINHTTP(WinHttpSetTimeouts)(session->get(), 10'000, 15'000, 30'000, 30'000);
  return session;
}

Result<Internet> connect_to(HINTERNET session, const wchar_t* host) {
  const HINTERNET connection = WINHTTP(WinHttpConnect)(session, host, INTERNET_DEFAULT_HTTPS_PORT, 0);
  return win::owned_handle<Internet>(connection).context("WinHttpConnect");
}

Result<Internet> open_request(HINTERNET connection, const wchar_t* path) {
  const HINTERNET request =
      WINHTTP(WinHttpOpenRequest)(connection, L"GET", path, nullptr, nullptr, nullptr, WINHTTP_FLAG_SECURE);
  return win::owned_handle<Internet>(request).context("WinHttpOpenRequest");
}

Result<DWORD> send_for_status(HINTERNET request) {
  TRY(win::check(WINHTTP(WinHttpSendRequest)(request, nullptr, 0, nullptr, 0, 0, 0)).context("WinHttpSendRequest"));
  TRY(win::check(WINHTTP(WinHttpReceiveResponse)(request, nullptr)).context("WinHttpReceiveResponse"));
  constexpr DWORD status_as_number = WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER;
  DWORD status = 0;
  DWORD size = sizeof status;
  TRY(win::check(WINHTTP(WinHttpQueryHeaders)(request, status_as_number, nullptr, &status, &size, nullptr))
          .context("Не удалось получить HTTP-статус ответа"));
  return status;
}

Result<std::string> read_body(HINTERNET request, base::Instant deadline) {
  std::string body;
  for (;;) {
    if (win::system_clock().now() > deadline) return fail("Превышено общее время загрузки компонента");
    DWORD count = 0;
    TRY(win::check(WINHTTP(WinHttpQueryDataAvailable)(request, &count)).context("WinHttpQueryDataAvailable"));
    if (count == 0) break;
    const std::size_t filled = body.size();
    if (filled + count > max_body_size) return fail("Превышен максимальный размер загрузки");
    body.resize(filled + count);
    TRY(win::check(WINHTTP(WinHttpReadData)(request, &body[filled], count, &count)).context("WinHttpReadData"));
    body.resize(filled + count);
  }
  if (body.empty()) return fail("Получен пустой ответ от сервера загрузки");
  return body;
}

}  // namespace

Result<std::string> download(const wchar_t* host, const wchar_t* path) {
  const base::Instant deadline = win::system_clock().now() + 90s;
  const Internet session = TRY(open_session());
  const Internet connection = TRY(connect_to(session.get(), host));
  const Internet request = TRY(open_request(connection.get(), path));
  const DWORD status = TRY(send_for_status(request.get()));
  if (status != HTTP_STATUS_OK) return fail("Сервер вернул HTTP {}", status);
  return read_body(request.get(), deadline);
}

}  // namespace ops
