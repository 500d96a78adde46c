/*
 * Builds a port GUID from a plug-in's name, so equal names give equal GUIDs.
 */
#include "instruments/PlugInIds.h"

#include <algorithm>

namespace quor {

TGuid MakePlugInPortGuid(std::string_view name) {
  TGuid g;
  const size_t n = std::min<size_t>(name.size(), 11);
  std::copy_n(name.begin(), n, g.Bytes.begin() + 4);
  g.Bytes[15] = 1;
  return g;
}

}  // namespace quor
