// Placeholder: the host process entry.
int main() { return 0; }
