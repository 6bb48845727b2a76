// Event tracing. Its functions are in advapi32.dll, which cannot be replaced as a whole, so they travel in this DLL,
// which the service loads at its start.
#pragma once

void redirect_tracing();
