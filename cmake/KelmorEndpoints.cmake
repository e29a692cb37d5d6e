# Service addresses of a release build. A developer build may also take them from the
# JSON file named by KELMOR_ENDPOINTS at run time (see app/core/config/service_endpoints).

set(KELMOR_ARDENTA_HOST "api.kelmor-univ.ru" CACHE STRING "University API host")
set(KELMOR_DMR_HOST "lk.kelmor-univ.ru" CACHE STRING "Student-cabinet host")
set(KELMOR_DMR_IDENTITY_HOST "id.kelmor-univ.ru" CACHE STRING "Student-cabinet sign-in (identity service) host")
set(KELMOR_DMR_WEB_HOST "my.kelmor-univ.ru" CACHE STRING "Student-cabinet web host (the sign-in's callback; never requested)")
set(KELMOR_DMR_LEGACY_WEB_HOST "lk-old.kelmor-univ.ru" CACHE STRING "Legacy student-cabinet web host (probed by the photo diagnostics only)")
# The student cabinet's public sign-in client (sent in the clear; there is no secret).
set(KELMOR_DMR_CLIENT_ID "Qm7rTz4wLp2Hs9Vd6Bx3Kf" CACHE STRING "Student-cabinet sign-in client identifier")
set(KELMOR_MOODLE_HOST "eos.kelmor-univ.ru" CACHE STRING "Moodle (ЭОС) host")
set(KELMOR_WEATHER_HOST "weather.kelmor-univ.ru" CACHE STRING "Weather forecast host")
set(KELMOR_DOCS_HOST "docs.kelmor-cloud.example" CACHE STRING "Cloud document service host")
set(KELMOR_OAUTH_HOST "oauth.kelmor-cloud.example" CACHE STRING "Cloud document sign-in host")

include(${CMAKE_CURRENT_LIST_DIR}/KelmorDevBuild.cmake)
kelmor_dev_build_default(_kelmor_dev_default "${CMAKE_BUILD_TYPE}")
option(KELMOR_DEV_ENDPOINTS "Honour KELMOR_ENDPOINTS and KELMOR_LOG at run time (default: Debug builds only)"
  ${_kelmor_dev_default})
