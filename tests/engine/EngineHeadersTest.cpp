// The engines' headers name their record type through nlohmann/json_fwd.hpp alone: a file that
// includes them does not compile the whole JSON library. Checked when this file is compiled.
#include "AutoSideEQ.h"
#include "AutoWidth.h"
#include "CorrelationMeter.h"

#if defined(INCLUDE_NLOHMANN_JSON_HPP_)
#error "an engine header includes nlohmann/json.hpp; name the record type through json_fwd.hpp"
#endif

#include <gtest/gtest.h>

#include <type_traits>

namespace
{

TEST(EngineHeaders, DeclareTheRecordOperationsWithTheForwardDeclaredType)
{
  static_assert(std::is_same_v<decltype(std::declval<const Velmar::AutoWidth&>().SerializeState()), nlohmann::json>);
  static_assert(
    std::is_same_v<decltype(std::declval<const Velmar::CorrelationMeter&>().SerializeState()), nlohmann::json>);
  SUCCEED();
}

} // namespace
