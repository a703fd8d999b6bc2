// Builds the test binaries' one precompiled header. An executable, so that
// the header is compiled as position-independent executable code, as theirs is.
int main() { return 0; }
