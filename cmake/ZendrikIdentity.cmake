# The product's identity from app-config/app.json: the variables the shell's
# generated sources use, and the header app_config/identity.h that any area
# may include (target zendrik_app_config), generated into the build tree.
set(ZENDRIK_APP_CONFIG_DIR ${PROJECT_SOURCE_DIR}/app-config)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ZENDRIK_APP_CONFIG_DIR}/app.json)
file(READ ${ZENDRIK_APP_CONFIG_DIR}/app.json ZENDRIK_APP_JSON)
string(JSON ZENDRIK_PRODUCT_NAME GET "${ZENDRIK_APP_JSON}" productName)
string(JSON ZENDRIK_VERSION GET "${ZENDRIK_APP_JSON}" version)
string(JSON ZENDRIK_IDENTIFIER GET "${ZENDRIK_APP_JSON}" identifier)
string(JSON ZENDRIK_SITE_ORIGIN GET "${ZENDRIK_APP_JSON}" siteOrigin)
configure_file(${ZENDRIK_APP_CONFIG_DIR}/identity.h.in
  ${PROJECT_BINARY_DIR}/generated/include/app_config/identity.h @ONLY)
add_library(zendrik_app_config INTERFACE)
target_include_directories(zendrik_app_config INTERFACE ${PROJECT_BINARY_DIR}/generated/include)
