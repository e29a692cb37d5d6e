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
set(KELMOR_DOCS_HOST "docs.googleapis.com" CACHE STRING "Cloud document service host (a document's content)")
set(KELMOR_DRIVE_HOST "www.googleapis.com" CACHE STRING "Cloud file service host (account, files)")
set(KELMOR_DOCS_WEB_HOST "docs.google.com" CACHE STRING "Cloud documents' web host (the address a user opens)")
set(KELMOR_OAUTH_HOST "accounts.google.com" CACHE STRING "Cloud document sign-in host (the consent page)")
set(KELMOR_OAUTH_TOKEN_HOST "oauth2.googleapis.com" CACHE STRING "Cloud document sign-in token host")
# The desktop client of the cloud document sign-in (public; there is no secret). Empty
# makes the assistant export unavailable; an id must end with the suffix of the service's
# desktop client ids.
set(KELMOR_GOOGLE_CLIENT_ID "" CACHE STRING "Cloud document sign-in desktop client id (empty: no export)")
set(KELMOR_GOOGLE_CLIENT_SUFFIX ".apps.googleusercontent.com" CACHE STRING "Suffix of the cloud sign-in's desktop client ids")

include(${CMAKE_CURRENT_LIST_DIR}/KelmorDevBuild.cmake)
kelmor_dev_build_default(_kelmor_dev_default "${CMAKE_BUILD_TYPE}")
option(KELMOR_DEV_ENDPOINTS "Honour KELMOR_ENDPOINTS and KELMOR_LOG at run time (default: Debug builds only)"
  ${_kelmor_dev_default})
