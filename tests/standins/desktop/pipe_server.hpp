// The desktop application as the server of the command-line pipe. Each connection is bridged
// to a socket of the test's, which plays the application (tests/support/desktop.py).
#pragma once

int serve_command_line_pipe();
