// Who may use a lane. It belongs to its owner's Windows account for as long as the owner runs, and then to anyone.
#pragma once

#include <string_view>

#include "service/client/lane_owner.hpp"

namespace lanes {

using client::ClientContext;
using client::LaneOwner;

// How another account is refused.
inline constexpr std::string_view tunnel_in_use =
    "Режим «Туннель» сейчас используется в другой учётной записи Windows. Отключите VPN там или завершите её сеанс";
inline constexpr std::string_view gaming_in_use =
    "Игровое ускорение сейчас используется в другой учётной записи Windows. Остановите его там или завершите её сеанс";

// While a lane's journal lies on disk unread, nobody can tell whose the lane is, or what it has to undo.
inline constexpr std::string_view journal_unread =
    "Служба Quenderwick ещё не прочитала, какие настройки Windows она изменила. Повторите через несколько секунд";

// How an account is told that its own tunnel is in the way of an uninstall.
inline constexpr std::string_view disconnect_first =
    "Отключите VPN и снимите блокировку интернета, чтобы удалить службу";

enum class Claim {
  own,       // the client is the owner process itself
  takeover,  // it is another process of the owner's account, or the owner has exited
};

// Fails with `refusal` while the owner lives and is someone else.
Result<Claim> claim_lane(const LaneOwner& owner, const ClientContext& client, std::string_view refusal);

// For adopting what a journal records. Unlike `owner_alive`, it counts a process that cannot be examined as gone.
bool owner_is_proven_alive(const LaneOwner& owner);

}  // namespace lanes
