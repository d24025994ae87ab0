// SPDX-License-Identifier: MIT
#include "stream/ChainDriver.h"

namespace stream {

StreamComponent* ChainDriver::findHead(bool* sharedChain) {
    if (sharedChain) *sharedChain = false;
    StreamComponent* head = this;
    for (StreamComponent* c = input(); c; c = c->input()) {
        if (c == this) break; // a loop cannot be linked, but never spin on one
        if (c->isSoundComponent()) {
            if (sharedChain) *sharedChain = true;
            return this;
        }
        head = c;
    }
    return head;
}

// Visits the components below the head in chain order: op(c, isSound) on
// every one but this; the walk ends after another sound component.
template <typename Op> void ChainDriver::walkDown(Op op) {
    StreamComponent* c = findHead();
    size_t guard = 0;
    for (; c && guard < 100000; c = c->output(), ++guard) {
        if (c == this) continue;
        op(c);
        if (c->isSoundComponent()) break;
    }
}

void ChainDriver::open() {
    sharedChain_ = false;
    bool shared = false;
    findHead(&shared);
    sharedChain_ = shared;
    const int32_t size = bufferSize();
    walkDown([size](StreamComponent* c) {
        c->setBufferSize(size);
        c->open();
    });
    StreamComponent::open();
}

void ChainDriver::start() {
    walkDown([](StreamComponent* c) { c->start(); });
    StreamComponent::start();
}

void ChainDriver::pause() {
    walkDown([](StreamComponent* c) { c->pause(); });
    StreamComponent::pause();
}

void ChainDriver::restart() {
    walkDown([](StreamComponent* c) { c->restart(); });
    StreamComponent::restart();
}

void ChainDriver::reset() {
    walkDown([](StreamComponent* c) { c->reset(); });
    StreamComponent::reset();
}

// Stop and Close hand the part below another sound component to it, then
// walk their own part without calling that component a second time.
void ChainDriver::stop() {
    for (StreamComponent* c = output(); c && c != this; c = c->output()) {
        if (c->isSoundComponent()) {
            c->stop();
            break;
        }
    }
    StreamComponent* c = findHead();
    for (; c; c = c->output()) {
        if (c == this) continue;
        if (c->isSoundComponent()) break;
        c->stop();
    }
    StreamComponent::stop();
}

void ChainDriver::close() {
    for (StreamComponent* c = output(); c && c != this; c = c->output()) {
        if (c->isSoundComponent()) {
            c->close();
            break;
        }
    }
    StreamComponent* c = findHead();
    for (; c; c = c->output()) {
        if (c == this) continue;
        if (c->isSoundComponent()) break;
        c->close();
    }
    StreamComponent::close();
}

} // namespace stream
