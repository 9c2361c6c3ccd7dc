// The mover tests' host calls and test drives, shared with this program.
#include "../mover/host.cpp"
