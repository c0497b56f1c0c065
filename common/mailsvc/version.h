// The package version that the mail-service library records.
#pragma once

class BrevantServerVersion {
 public:
  // Records the version of the installed package as the current one.
  // 0 on success, negative on failure.
  static int SetBrevantServerVersion();

  BrevantServerVersion() = delete;
};
