// talvenor: the job driver.
int main() { return 0; }
