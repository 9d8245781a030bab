// Stands for the application: any program's bytes will do.
int main() { return 1; }
