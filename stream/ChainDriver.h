// SPDX-License-Identifier: MIT
#pragma once

#include "stream/StreamComponent.h"

namespace stream {

// A component that drives its chain (the wave output): its open() ... reset()
// walk the chain (see the .cpp for the walk order). sharedChain() is set by
// open() when another component that drives a chain lies upstream.
class ChainDriver : public StreamComponent {
  public:
    bool isSoundComponent() const override { return true; }
    bool sharedChain() const { return sharedChain_; }

    void open() override;
    void close() override;
    void start() override;
    void pause() override;
    void restart() override;
    void stop() override;
    void reset() override;

  protected:
    bool sharedChain_ = false;

  private:
    StreamComponent* findHead(bool* sharedChain = nullptr);
    template <typename Op> void walkDown(Op op);
};

} // namespace stream
