// The developer tools' application as the platform root holds it: the
// system only asks whether it is installed and launches it, so it starts
// and ends at once.
int main() { return 0; }
