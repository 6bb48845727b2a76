// Event tracing. Its functions are in advapi32.dll, which cannot be replaced as a whole, so they travel in this DLL,
// which tests/standins/version loads into the service at its start.
#pragma once

void redirect_tracing();
