# The suite's own services and the capabilities each keeps under the
# services' account, as the package records them. This list is their one
# home: the ovalgate postinst's records (@OVALGATE_CAPABILITIES_NAME@) and
# the hints' advice (platform/service_capabilities.h, made from it) both come
# from here.
set(OVALGATE_SERVICE_CAPABILITIES
  "VarnelBOOTP=cap_net_bind_service,cap_net_raw,cap_net_admin"
  "VarnelPXE=cap_net_bind_service,cap_net_raw,cap_net_admin"
  "VarnelTFTP=cap_net_bind_service")

set(OVALGATE_SERVICE_CAPABILITY_ENTRIES "")
foreach(entry ${OVALGATE_SERVICE_CAPABILITIES})
  string(FIND "${entry}" "=" eq)
  string(SUBSTRING "${entry}" 0 ${eq} service)
  math(EXPR from "${eq} + 1")
  string(SUBSTRING "${entry}" ${from} -1 capabilities)
  set(OVALGATE_CAPABILITIES_${service} ${capabilities})
  string(APPEND OVALGATE_SERVICE_CAPABILITY_ENTRIES "    {\"${service}\", \"${capabilities}\"},\n")
endforeach()
