#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/utils/outcome.h"

namespace mivra {

// Per-owner JSON data of the statistics store.
class StatisticOwnerStore {
public:
    virtual ~StatisticOwnerStore() = default;
    virtual void read(const std::string& ownerId, Callback<std::optional<nlohmann::ordered_json>> done) = 0;
    virtual void save(const std::string& ownerId, const nlohmann::ordered_json& data, Callback<> done) = 0;
};

}  // namespace mivra
