// A memcached client for tests inside a world (see memcached_world.h).
#include <libmemcached/memcached.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
  // "set" needs exactly a key and a value. "get" needs only a key, and any words after it are
  // ignored.
  if (argc < 3 || (strcmp(argv[1], "set") == 0 && argc != 4)) {
    fputs("usage: memcached_client set KEY VALUE | get KEY\n", stderr);
    return 2;
  }
  memcached_st* client = memcached(nullptr, 0);
  if (!client || memcached_server_add(client, "127.0.0.1", 11211) != MEMCACHED_SUCCESS) return 1;
  // libmemcached takes this timeout in milliseconds, so a memcached that is not up fails a call
  // within half a second and does not hang the script.
  memcached_behavior_set(client, MEMCACHED_BEHAVIOR_CONNECT_TIMEOUT, 500);
  int status = 1;
  if (strcmp(argv[1], "set") == 0) {
    status = memcached_set(client, argv[2], strlen(argv[2]), argv[3], strlen(argv[3]), 0, 0) == MEMCACHED_SUCCESS ? 0 : 1;
  } else {
    size_t length = 0;
    uint32_t flags = 0;
    memcached_return_t rc;
    char* value = memcached_get(client, argv[2], strlen(argv[2]), &length, &flags, &rc);
    if (value) {
      printf("%.*s\n", static_cast<int>(length), value);
      free(value);
      status = 0;
    } else if (rc == MEMCACHED_NOTFOUND) {
      puts("(missing)");
      status = 0;
    }
  }
  memcached_free(client);
  return status;
}
