// netbind: the desktop servers' privileged helper; helper.h says what it does.
#include "netbind/helper.h"

int main() { return netbind::RunHelper(); }
