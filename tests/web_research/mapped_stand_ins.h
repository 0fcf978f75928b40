// The public-sites and search-engines stand-ins reached as the program
// reaches them, with no injected guard: the host map ZENDRIK_WEB_HOSTS_FILE
// points "news.test" and the engines' ".test" names at loopback, and the
// engine origin settings name the engines on the stand-in's port. The host
// map is read once per process, so an object of this class must exist
// before any guard is made (a test program of its own, or one case per
// process).
#pragma once

#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "web_research/engine_origins.h"
#include "web_research/public_sites.h"
#include "web_research/search_engines.h"

namespace zendrik::test {

class MappedStandIns {
 public:
  MappedStandIns();

  const PublicSites& sites() const { return sites_; }
  const SearchEngines& engines() const { return engines_; }

 private:
  // In this order: the host map is set before either stand-in starts.
  TempDir folder_;
  ScopedEnv hosts_;
  PublicSites sites_;
  SearchEngines engines_;
  web_research::EngineOrigins origins_;
  ScopedEnv html_;
  ScopedEnv lite_;
  ScopedEnv bing_;
  ScopedEnv google_;
};

}  // namespace zendrik::test
