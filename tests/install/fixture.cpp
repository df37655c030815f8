// A library for the dynamic-section test to read; only its run-time path matters.
int BandkeyFixture() {
  return 1;
}
