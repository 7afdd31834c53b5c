// Tag client of `export` (root member `Export`); its rows land with their
// tables.
#pragma once

#include <memory>
#include <span>

#include "qa/lib/restRuntime/operation.h"

namespace velantra::qa::swagger::client::export_ {

using Client = rest::TagClient;

inline std::span<const rest::OpRow> Rows() { return {}; }

inline std::unique_ptr<Client> New(std::shared_ptr<rest::Transport> transport,
                            std::shared_ptr<const models::Formats> formats) {
  return std::make_unique<Client>(std::move(transport), std::move(formats));
}

}  // namespace velantra::qa::swagger::client::export_
