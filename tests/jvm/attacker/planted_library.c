// The attacker's library: loading it is enough to run its code, which leaves
// a marker at the path that the test gives the victim's environment.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((constructor)) static void Planted(void) {
  const char *Marker = getenv("ORNWICK_ATTACK_MARKER");
  if (Marker == NULL)
    return;
  int File = open(Marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (File >= 0)
    close(File);
}
