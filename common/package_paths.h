// Fixed paths of the package that several programs share.
#pragma once

namespace orva {

// Every notification of the package is sent with these texts and this filter.
constexpr char kNotifyTextsDir[] = "/var/packages/Brevant-Server/target/app/texts/";
constexpr char kNotifyFilterFile[] = "/var/packages/Brevant-Server/target/etc/notify.filter";

}  // namespace orva
