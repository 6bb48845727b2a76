// Linked into every stand-in, so that tools/dist.py can tell one under any name.
extern "C" const char stand_in_mark[] = "QUENDERWICK-STAND-IN";
