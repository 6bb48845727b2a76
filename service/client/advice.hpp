// What the user is told when Windows keeps the service's executable from being read or run.
#pragma once

#include <string_view>

namespace client {

inline constexpr std::string_view antivirus_advice =
    "Антивирус удалил файл службы TUN (quenderwick-tun-service.exe) из папки приложения. Восстановите его из "
    "карантина или переустановите приложение, добавив папку Quenderwick VPN в исключения антивируса; режим "
    "«Прокси» работает и без него";

inline constexpr std::string_view policy_advice =
    "Windows запрещает запуск службы TUN Quenderwick (Smart App Control или политика управления приложениями) — "
    "режим TUN недоступен, используйте режим «Прокси»";

}  // namespace client
