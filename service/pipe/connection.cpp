#include "service/pipe/connection.hpp"

#include "common/base/bytes.hpp"

namespace pipe {
namespace {

constexpr base::Duration client_time_limit = 10s;
constexpr base::Duration linger_limit = 1s;
constexpr char acknowledgement = 0x06;

std::unexpected<Error> oversized() {
  return fail("запрос Windows TUN service превышает допустимый размер");
}

std::unexpected<Error> unreadable(const Error& error) {
  return fail(error.within("не удалось прочитать Windows TUN pipe"));
}

}  // namespace

Result<std::string> Connection::read_request(const Interruption& interrupted) {
  const base::Instant deadline = clock_.now() + client_time_limit;
  std::string header(header_size, '\0');
  TRY(read_pipe_exact(header, deadline, interrupted));  // the body may share its message

  const auto length = base::read_le<std::uint32_t>(header);
  if (length == 0 || length > max_body_size) {
    frame_ = Frame::left_over;
    return oversized();
  }

  std::string body(length, '\0');
  TRY(read_pipe_exact(body, deadline, interrupted));
  frame_ = inside_message_ ? Frame::left_over : Frame::whole;
  if (inside_message_) return unreadable(win::os_error(ERROR_MORE_DATA));
  return body;
}

Result<> Connection::write_pipe_response(std::string_view body) {
  if (body.size() > max_body_size) return oversized();
  std::string frame;
  base::append_le<std::uint32_t>(frame, body.size());
  return win::write_pipe(pipe_.get(), frame.append(body), {client_time_limit})
      .context("не удалось отправить ответ Windows TUN pipe");
}

Result<> Connection::await_acknowledgement(const Interruption& interrupted) {
  char byte = 0;
  const auto got = read({&byte, 1}, clock_.now() + client_time_limit, interrupted);
  if (!got && got.error().code == ERROR_CANCELLED) return fail("Windows TUN service завершает работу по команде SCM");
  if (!got && got.error().code == WAIT_TIMEOUT) return fail("Windows TUN client не подтвердил ответ вовремя");
  if (!got) return fail(got.error().within("не удалось прочитать Windows TUN response ACK"));
  if (got->count == 1 && !got->more && byte == acknowledgement) return {};

  if (frame_ == Frame::incomplete) frame_ = Frame::left_over;  // this was the rest of it, sent in pieces or too late
  if (got->count != 1) return fail("Windows TUN client вернул неполный response ACK");
  return fail("Windows TUN client вернул некорректный response ACK");
}

void Connection::linger(const Interruption& interrupted) {
  const base::Instant deadline = clock_.now() + linger_limit;
  std::string discarded(header_size + max_body_size, '\0');
  while (clock_.now() < deadline) {
    const bool own_message = !inside_message_;
    const auto got = read(discarded, deadline, interrupted);
    if (!got || (own_message && got->count == 1 && discarded[0] == acknowledgement)) return;
  }
}

// Neither the deadline nor an interruption cuts short a read whose data is already there.
Result<win::PipeRead> Connection::read(std::span<char> buffer, base::Instant deadline,
                                       const Interruption& interrupted) {
  for (;;) {
    const bool last_try = interrupted();
    const auto patience = last_try ? win::Patience{0ms} : win::Patience{deadline - clock_.now(), wake_};
    auto got = win::read_pipe(pipe_.get(), buffer, patience);
    if (got) inside_message_ = got->more;
    if (!got && last_try && got.error().code == WAIT_TIMEOUT) return fail(win::os_error(ERROR_CANCELLED));
    if (got || got.error().code != ERROR_CANCELLED) return got;
  }
}

Result<> Connection::read_pipe_exact(std::span<char> buffer, base::Instant deadline, const Interruption& interrupted) {
  const auto got = read(buffer, deadline, interrupted);
  if (!got && got.error().code == ERROR_CANCELLED) return fail("Windows TUN service завершает работу");
  if (!got && got.error().code == WAIT_TIMEOUT) return fail("Windows TUN pipe не передал полный запрос вовремя");
  if (!got) return unreadable(got.error());
  if (got->count == buffer.size()) return {};
  return got->more ? fail("Windows TUN pipe вернул неполный фрагмент")
                   : fail("Windows TUN pipe закрыл неполное сообщение");
}

}  // namespace pipe
