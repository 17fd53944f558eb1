// The max-flow solver: two search trees grown from the terminals, augmented
// along the path where they meet, repaired by adopting orphans and kept from
// one augmentation to the next. Every walk is a loop; nothing recurses.
#include "maxflow/graph.h"

void Graph::initSearch() {
  activeFirst_[0] = activeLast_[0] = nullptr;
  activeFirst_[1] = activeLast_[1] = nullptr;
  orphanHead_ = orphanTail_ = nullptr;
  for (Node* node = nodeArena_.firstItem(); node != nullptr; node = nodeArena_.nextItem()) {
    node->nextActive = nullptr;
    node->timestamp = 0;
    if (node->terminalResidual > 0) {
      node->inSinkTree = 0;
      node->parent = PARENT_TERMINAL;
      enqueueActive(node);
      node->distance = 1;
    } else if (node->terminalResidual < 0) {
      node->inSinkTree = 1;
      node->parent = PARENT_TERMINAL;
      enqueueActive(node);
      node->distance = 1;
    } else {
      node->parent = nullptr;
    }
  }
  time_ = 0;
}

// Appends to the back of queue 1 unless the node is queued already or is
// the node being expanded (whose nextActive points at itself).
void Graph::enqueueActive(Node* node) {
  if (node->nextActive != nullptr) return;
  if (activeLast_[1] != nullptr) {
    activeLast_[1]->nextActive = node;
  } else {
    activeFirst_[1] = node;
  }
  activeLast_[1] = node;
  node->nextActive = node;
}

// Front of queue 0 (refilled from queue 1 when empty), skipping nodes that
// lost their tree while queued. Null when both queues are empty.
Graph::Node* Graph::takeActive() {
  for (;;) {
    Node* node = activeFirst_[0];
    if (node == nullptr) {
      node = activeFirst_[0] = activeFirst_[1];
      activeLast_[0] = activeLast_[1];
      activeFirst_[1] = activeLast_[1] = nullptr;
      if (node == nullptr) return nullptr;
    }
    if (node->nextActive == node) {
      activeFirst_[0] = activeLast_[0] = nullptr;
    } else {
      activeFirst_[0] = node->nextActive;
    }
    node->nextActive = nullptr;
    if (node->parent != nullptr) return node;
  }
}

void Graph::addOrphanFront(Node* node) {
  node->parent = PARENT_ORPHAN;
  OrphanEntry* entry = orphanPool_.allocate();
  entry->node = node;
  entry->next = orphanHead_;
  if (orphanHead_ == nullptr) orphanTail_ = entry;
  orphanHead_ = entry;
}

void Graph::addOrphanBack(Node* node) {
  node->parent = PARENT_ORPHAN;
  OrphanEntry* entry = orphanPool_.allocate();
  entry->node = node;
  entry->next = nullptr;
  if (orphanTail_ != nullptr) {
    orphanTail_->next = entry;
  } else {
    orphanHead_ = entry;
  }
  orphanTail_ = entry;
}

// Pushes the bottleneck along source root -> ... -> meeting -> ... -> sink
// root. Nodes whose link to their parent saturates become orphans at the
// front of the list.
void Graph::augment(Arc* meeting) {
  Node* x;
  Arc* a;
  int32_t bottleneck = meeting->residual;
  for (x = meeting->reverse->head;; x = a->head) {
    a = x->parent;
    if (a == PARENT_TERMINAL) break;
    if (bottleneck > a->reverse->residual) bottleneck = a->reverse->residual;
  }
  if (bottleneck > x->terminalResidual) bottleneck = x->terminalResidual;
  for (x = meeting->head;; x = a->head) {
    a = x->parent;
    if (a == PARENT_TERMINAL) break;
    if (bottleneck > a->residual) bottleneck = a->residual;
  }
  if (bottleneck > -x->terminalResidual) bottleneck = -x->terminalResidual;

  meeting->reverse->residual += bottleneck;
  meeting->residual -= bottleneck;
  for (x = meeting->reverse->head;; x = a->head) {
    a = x->parent;
    if (a == PARENT_TERMINAL) break;
    a->residual += bottleneck;
    a->reverse->residual -= bottleneck;
    if (a->reverse->residual == 0) addOrphanFront(x);
  }
  x->terminalResidual -= bottleneck;
  if (x->terminalResidual == 0) addOrphanFront(x);
  for (x = meeting->head;; x = a->head) {
    a = x->parent;
    if (a == PARENT_TERMINAL) break;
    a->reverse->residual += bottleneck;
    a->residual -= bottleneck;
    if (a->residual == 0) addOrphanFront(x);
  }
  x->terminalResidual += bottleneck;
  if (x->terminalResidual == 0) addOrphanFront(x);
  flow_ += bottleneck;
}

// Adopts the orphans of one augmentation in list order; the orphans each
// adoption creates are adopted first in, first out, before the next one.
void Graph::adoptOrphans() {
  while (orphanHead_ != nullptr) {
    OrphanEntry* rest = orphanHead_->next;
    orphanHead_->next = nullptr;
    orphanTail_ = orphanHead_;
    while (OrphanEntry* entry = orphanHead_) {
      orphanHead_ = entry->next;
      Node* node = entry->node;
      orphanPool_.release(entry);
      if (orphanHead_ == nullptr) orphanTail_ = nullptr;
      if (node->inSinkTree != 0) {
        adoptSinkOrphan(node);
      } else {
        adoptSourceOrphan(node);
      }
    }
    orphanHead_ = rest;
  }
}

// Re-attaches the orphan to the neighbour of its tree nearest the terminal
// (earliest arc on a tie) or frees it, orphaning its children and waking the
// neighbours that could grow into it. In the source tree the capacity that
// counts runs from the neighbour into the orphan, in the sink tree from the
// orphan to the neighbour.
template <bool kSinkTree>
void Graph::adoptOrphan(Node* orphan) {
  auto linked = [](const Arc* a0) {
    return (kSinkTree ? a0->residual : a0->reverse->residual) != 0;
  };
  auto inTree = [](const Node* j) { return (j->inSinkTree != 0) == kSinkTree; };
  Arc* best = nullptr;
  int32_t bestDistance = DISTANCE_INFINITE;
  for (Arc* a0 = orphan->firstOut; a0 != nullptr; a0 = a0->nextOut) {
    if (!linked(a0)) continue;
    Node* j = a0->head;
    if (!inTree(j) || j->parent == nullptr) continue;
    // Distance of j from the terminal, stopping at a node verified since
    // the last augmentation.
    int32_t d = 0;
    Node* k = j;
    for (;;) {
      if (k->timestamp == time_) {
        d += k->distance;
        break;
      }
      Arc* a = k->parent;
      ++d;
      if (a == PARENT_TERMINAL) {
        k->timestamp = time_;
        k->distance = 1;
        break;
      }
      if (a == PARENT_ORPHAN) {
        d = DISTANCE_INFINITE;
        break;
      }
      k = a->head;
    }
    if (d < DISTANCE_INFINITE) {
      if (d < bestDistance) {
        best = a0;
        bestDistance = d;
      }
      for (k = j; k->timestamp != time_; k = k->parent->head) {
        k->timestamp = time_;
        k->distance = d--;
      }
    }
  }

  orphan->parent = best;
  if (best != nullptr) {
    orphan->timestamp = time_;
    orphan->distance = bestDistance + 1;
    return;
  }
  orphan->timestamp = 0;
  for (Arc* a0 = orphan->firstOut; a0 != nullptr; a0 = a0->nextOut) {
    Node* j = a0->head;
    Arc* a = j->parent;
    if (!inTree(j) || a == nullptr) continue;
    if (linked(a0)) enqueueActive(j);
    if (a != PARENT_TERMINAL && a != PARENT_ORPHAN && a->head == orphan) addOrphanBack(j);
  }
}

void Graph::adoptSourceOrphan(Node* orphan) { adoptOrphan<false>(orphan); }
void Graph::adoptSinkOrphan(Node* orphan) { adoptOrphan<true>(orphan); }

int64_t Graph::maxFlow() {
  Node* current = nullptr;
  initSearch();
  for (;;) {
    if (current != nullptr) {
      current->nextActive = nullptr;
      if (current->parent == nullptr) current = nullptr;
    }
    if (current == nullptr) {
      current = takeActive();
      if (current == nullptr) break;
    }
    Node* i = current;

    // Growth from i, most recently added arc first, until the trees meet.
    Arc* meeting = nullptr;
    if (i->inSinkTree == 0) {
      for (Arc* a = i->firstOut; a != nullptr; a = a->nextOut) {
        if (a->residual == 0) continue;
        Node* j = a->head;
        if (j->parent == nullptr) {
          j->inSinkTree = 0;
          j->parent = a->reverse;
          j->timestamp = i->timestamp;
          j->distance = i->distance + 1;
          enqueueActive(j);
        } else if (j->inSinkTree != 0) {
          meeting = a;
          break;
        } else if (j->timestamp <= i->timestamp && j->distance > i->distance) {
          j->parent = a->reverse;
          j->timestamp = i->timestamp;
          j->distance = i->distance + 1;
        }
      }
    } else {
      for (Arc* a = i->firstOut; a != nullptr; a = a->nextOut) {
        if (a->reverse->residual == 0) continue;
        Node* j = a->head;
        if (j->parent == nullptr) {
          j->inSinkTree = 1;
          j->parent = a->reverse;
          j->timestamp = i->timestamp;
          j->distance = i->distance + 1;
          enqueueActive(j);
        } else if (j->inSinkTree == 0) {
          meeting = a->reverse;
          break;
        } else if (j->timestamp <= i->timestamp && j->distance > i->distance) {
          j->parent = a->reverse;
          j->timestamp = i->timestamp;
          j->distance = i->distance + 1;
        }
      }
    }
    ++time_;

    if (meeting != nullptr) {
      i->nextActive = i;  // keeps enqueueActive off i while orphans are adopted
      augment(meeting);
      adoptOrphans();
    } else {
      current = nullptr;
    }
  }
  orphanPool_.clear();
  return flow_;
}
