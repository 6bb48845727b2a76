"""The lint's layering: an include passes only where the folders' order allows it and the file's library links it."""
import pytest

from tools.lint import check_order
from tools.lint_links import check_links


def complaints(name, included):
    text = f'#include "{included}"\n'
    return check_order(name, text) + check_links(name, text)


@pytest.mark.parametrize("name, included", [
    ("service/protocol/wire.hpp", "service/foundation/log.hpp"),  # below it, but not linked
    ("service/lanes/system_tuning/power_plan.cpp", "service/lanes/kill_switch/block.hpp"),  # another lane
    ("service/foundation/log.cpp", "service/protocol/wire.hpp"),  # above it
    ("service/protocol/wire.hpp", "common/win/file.hpp"),  # a common folder that its links do not reach
    ("installer/ui/canvas.cpp", "common/win/file.hpp"),  # linked by the folder's other library, not by its own
])
def test_an_include_beyond_the_links_is_refused(name, included):
    assert f"{name}: " in complaints(name, included)


@pytest.mark.parametrize("name, included", [
    ("service/lanes/system_tuning/power_plan.cpp", "service/lanes/slot.hpp"),
    ("service/lanes/system_tuning/power_plan.cpp", "service/lanes/system_tuning/journal.hpp"),
    ("service/tun/runtime.cpp", "service/lanes/kill_switch/block.hpp"),
    ("service/protocol/wire.hpp", "common/base/result.hpp"),  # reached through json
    ("installer/ui/window.cpp", "common/win/file.hpp"),
    ("tests/unit/service/tun/sweep_test.cpp", "service/foundation/log.hpp"),  # tests are no folder's library
])
def test_an_include_that_the_links_name_passes(name, included):
    assert complaints(name, included) == ""
