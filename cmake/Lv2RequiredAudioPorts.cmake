# Run after JUCE's LV2 helper has written dsp.ttl: cmake -DTTL=path -P this file.
#
# JUCE declares the audio ports of a bus that is off by default
# lv2:connectionOptional, but its LV2 wrapper copies from every input port
# without checking, so a host that leaves one unconnected crashes the plug-in.
# The audio ports are declared required; the optional control ports (latency,
# free-wheeling, enabled), which the wrapper does check, stay optional.
#
# Of the features JUCE requires, only the URID map is truly needed: our entry
# point (plugin/Lv2Entry.cpp) stands in for a missing block bound and options.
if(NOT TTL OR NOT EXISTS "${TTL}")
    message(FATAL_ERROR "dsp.ttl not found: '${TTL}'")
endif()

file(READ "${TTL}" text)
# An audio port's block has the property on a line of its own; the control
# ports list it together with other properties.
string(REPLACE "\t\tlv2:portProperty lv2:connectionOptional ;\n" "" fixed "${text}")
string(REPLACE "\tlv2:optionalFeature\n\t\tlv2:hardRTCapable ;\n"
               "\tlv2:optionalFeature\n\t\tlv2:hardRTCapable ,\n\t\topts:options ,\n\t\tbufs:boundedBlockLength ;\n"
               fixed "${fixed}")
string(REPLACE "\tlv2:requiredFeature\n\t\turid:map ,\n\t\topts:options ,\n\t\tbufs:boundedBlockLength ;\n"
               "\tlv2:requiredFeature\n\t\turid:map ;\n"
               fixed "${fixed}")
if(NOT fixed STREQUAL text)
    file(WRITE "${TTL}" "${fixed}")
endif()
