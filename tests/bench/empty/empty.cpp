// The floor for start-up times: a static Windows program that does nothing.
int wmain() {
  return 0;
}
