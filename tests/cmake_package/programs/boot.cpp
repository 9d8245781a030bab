// Stands for a bootloader: any program's bytes will do.
int main() { return 0; }
