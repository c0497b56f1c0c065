// The BCC component of the mail-service library: the per-domain BCC rules
// kept in bcc_table of the main configuration database, and the sender and
// recipient BCC tables that Postfix reads.
#pragma once

#include <string>

// Kind of a BCC rule; the numbers are stored in bcc_table.type.
enum BccType {
  BCC_SENDER = 0,     // mail from the named sender is copied to the target
  BCC_RECIPIENT = 1,  // mail to the named recipient is copied to the target
  BCC_ALWAYS = 2,     // every mail of the domain is copied; the name is empty
};

class BCC {
 public:
  // The component for the rules of every domain, as the system-wide map
  // generation needs them. Owned by the library (never freed by the
  // caller); NULL when the configuration database cannot be opened.
  static BCC* getInstance();
  // The component for the rules of domain `domainId` (1 is the primary
  // domain). Owned by the library; NULL on failure.
  static BCC* getInstance(int domainId);

  // Adds the rule (type, name, target) to this component's domain.
  // 0 on success (also when the same rule exists), negative on failure.
  int addBCC(BccType type, const std::string& name, const std::string& target);

  // Writes the Postfix table of every `type` rule into the file at `path`,
  // replacing its contents. 0 on success, negative on failure.
  int GenerateSystemBCCConfig(BccType type, const std::string& path);

  // Components are made and kept by the library only.
  BCC(const BCC&) = delete;
  BCC& operator=(const BCC&) = delete;
};
