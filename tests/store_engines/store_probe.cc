// Drives this node's store (whatever engine its node file names) one
// operation per run, for the black-box tests of the store engines.
//
//   store_probe get KEY                    prints the value
//   store_probe put KEY VALUE | put-file KEY FILE
//   store_probe delete KEY
//   store_probe list PREFIX                prints "key<TAB>value size" lines
//   store_probe cas KEY EXPECTED|--absent DESIRED     prints 1 or 0
//   store_probe acquire NAME OWNER TTL     prints 1 or 0
//   store_probe release NAME OWNER         prints 1 or 0
//   store_probe puts N PREFIX              N writes (PREFIX0..) in this one
//                                          process; prints "file written" or
//                                          "file untouched": whether the
//                                          SQLite store file itself changed
//                                          between the first write and the
//                                          last (the WAL takes the writes)
//
// Exit status: 0 done, 1 the store failed, 2 no such key, 3 bad usage.
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "common/mailsvc/store.h"
#include "common/package_paths.h"

namespace {

int Report(int rc) {
  if (rc == mailsvc::kStoreNotFound) return 2;
  if (rc < 0) return 1;
  return 0;
}

int PrintCount(int rc) {
  if (rc >= 0) std::cout << rc;
  return Report(rc);
}

// The store file's size and modification time, as one text.
std::string StoreFileStamp() {
  struct stat st;
  if (stat(orva::kStoreFile, &st) != 0) return "absent";
  return std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec);
}

int Puts(mailsvc::Store& store, long n, const std::string& prefix) {
  std::string first;
  for (long i = 0; i < n; ++i) {
    int rc = store.Put(prefix + std::to_string(i), "value " + std::to_string(i));
    if (rc < 0) return Report(rc);
    if (i == 0) first = StoreFileStamp();
  }
  std::cout << (StoreFileStamp() == first ? "file untouched" : "file written");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string op = argc > 1 ? argv[1] : "";
  mailsvc::Store& store = mailsvc::BackendStore();
  if (op == "get" && argc == 3) {
    std::string value;
    int rc = store.Get(argv[2], &value);
    if (rc == 0) std::cout << value;
    return Report(rc);
  }
  if (op == "put" && argc == 4) return Report(store.Put(argv[2], argv[3]));
  if (op == "put-file" && argc == 4) {
    std::ifstream in(argv[3], std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return in ? Report(store.Put(argv[2], content.str())) : 3;
  }
  if (op == "delete" && argc == 3) return Report(store.Delete(argv[2]));
  if (op == "list" && argc == 3) {
    std::map<std::string, std::string> entries;
    int rc = store.List(argv[2], &entries);
    for (const auto& [key, value] : entries) std::cout << key << '\t' << value.size() << '\n';
    return Report(rc);
  }
  if (op == "cas" && argc == 5) {
    const std::string expected = argv[3];
    return PrintCount(store.CompareAndSwap(argv[2], expected == "--absent" ? nullptr : &expected, argv[4]));
  }
  if (op == "acquire" && argc == 5) {
    return PrintCount(store.AcquireLease(argv[2], argv[3], std::strtol(argv[4], nullptr, 10)));
  }
  if (op == "release" && argc == 4) return PrintCount(store.ReleaseLease(argv[2], argv[3]));
  if (op == "puts" && argc == 4) return Puts(store, std::strtol(argv[2], nullptr, 10), argv[3]);
  std::cerr << "usage: store_probe get|put|put-file|delete|list|cas|acquire|release|puts ...\n";
  return 3;
}
