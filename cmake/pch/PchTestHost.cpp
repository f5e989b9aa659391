// Builds the precompiled headers the test programs share. Programs are
// compiled position-independent in another way than libraries, so they cannot
// use the libraries' set.
int main() { return 0; }
