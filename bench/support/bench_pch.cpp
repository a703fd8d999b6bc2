// Builds the benchmarks' one precompiled header (bench_pch.h).
int main() { return 0; }
