#include "web_research/mapped_stand_ins.h"

#include <string>

namespace zendrik::test {

// Members are built in the header's declaration order: sites_ and engines_, left out of this list,
// come after hosts_ and before origins_, which needs engines_ ready.
MappedStandIns::MappedStandIns()
    : hosts_("ZENDRIK_WEB_HOSTS_FILE", folder_
                                           .write("hosts",
                                                  "news.test 127.0.0.1\n"
                                                  "html.duckduckgo.test 127.0.0.1\n"
                                                  "lite.duckduckgo.test 127.0.0.1\n"
                                                  "www.bing.test 127.0.0.1\n"
                                                  "www.google.test 127.0.0.1\n")
                                           .string()),
      origins_(engines_.origins()),
      html_(std::string(web_research::kDuckDuckGoHtmlSetting), origins_.duckduckgo_html),
      lite_(std::string(web_research::kDuckDuckGoLiteSetting), origins_.duckduckgo_lite),
      bing_(std::string(web_research::kBingSetting), origins_.bing),
      google_(std::string(web_research::kGoogleSetting), origins_.google) {}

}  // namespace zendrik::test
