// talvenor: placeholder while the job's routines are merged.
int main() { return 0; }
