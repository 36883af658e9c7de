#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/utils/outcome.h"
#include "core/extension/owner.h"
#include "core/extension/statistic_owner_store.h"

namespace mivra {

// Read and save access of one owner to its statistics data.
class StatisticPersistanceSession {
public:
    StatisticPersistanceSession(OwnerPtr owner, std::shared_ptr<StatisticOwnerStore> store)
        : m_owner(std::move(owner)), m_store(std::move(store)) {}
    const OwnerPtr& owner() const { return m_owner; }
    // A copy of the owner's map, or none.
    void read(Callback<std::optional<nlohmann::ordered_json>> done) const {
        m_store->read(m_owner->id, std::move(done));
    }
    // Replaces the owner's map; `done` runs once the file save is scheduled.
    void save(const nlohmann::ordered_json& data, Callback<> done) const {
        m_store->save(m_owner->id, data, std::move(done));
    }

private:
    OwnerPtr m_owner;
    std::shared_ptr<StatisticOwnerStore> m_store;
};

// The statistics service as extensions see it.
class StatisticExtensionPoint {
public:
    explicit StatisticExtensionPoint(std::shared_ptr<StatisticOwnerStore> store = nullptr)
        : m_store(std::move(store)) {}
    void setStore(std::shared_ptr<StatisticOwnerStore> store) { m_store = std::move(store); }
    const std::shared_ptr<StatisticOwnerStore>& store() const { return m_store; }
    std::shared_ptr<StatisticPersistanceSession> createSession(OwnerPtr owner) const {
        return std::make_shared<StatisticPersistanceSession>(std::move(owner), m_store);
    }

private:
    std::shared_ptr<StatisticOwnerStore> m_store;
};

}  // namespace mivra
