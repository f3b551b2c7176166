/*
 * Gives the proxy settings value class its out-of-line virtual destructor.
 */
#include "config/ProxySettings.h"

namespace mrv::http {

ProxySettings::~ProxySettings() = default;

}  // namespace mrv::http
