// OVF environment documents as the VM tools print them, for tests.
#pragma once

#include <string>

namespace velantra::hal::testing {

// Builds an OVF environment document by joining strings: the caller concatenates OvfProp results
// for the first argument and OvfAdapter results for the second. Values go in unescaped, so they
// must hold no quote, ampersand or angle bracket.
inline std::string OvfEnv(const std::string& properties, const std::string& adapters) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<Environment xmlns=\"http://schemas.dmtf.org/ovf/environment/1\" "
         "xmlns:oe=\"http://schemas.dmtf.org/ovf/environment/1\" "
         "xmlns:ve=\"http://www.vmware.com/schema/ovfenv\">\n"
         "<PropertySection>" + properties + "</PropertySection>\n"
         "<ve:EthernetAdapterSection>" + adapters + "</ve:EthernetAdapterSection>\n"
         "</Environment>\n";
}

// The oe prefix is bound only by OvfEnv's root element.
inline std::string OvfProp(const std::string& k, const std::string& v) {
  return "<Property oe:key=\"" + k + "\" oe:value=\"" + v + "\"/>";
}

// Needs OvfEnv's ve prefix in the same way.
inline std::string OvfAdapter(const std::string& mac, const std::string& unit,
                              const std::string& network = "VM Network") {
  return "<ve:Adapter ve:mac=\"" + mac + "\" ve:network=\"" + network + "\" ve:unitNumber=\"" +
         unit + "\"/>";
}

}  // namespace velantra::hal::testing
