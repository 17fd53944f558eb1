// Binary energy minimised exactly by one max-flow run: a constant plus
// unary costs plus regular pairwise costs over variables labelled 0 or 1.
// Each variable is one graph node; label 0 is the SOURCE side, 1 the SINK
// side (free nodes included).
#ifndef MIRTEL_SEGMENTATION_ENERGY_H_
#define MIRTEL_SEGMENTATION_ENERGY_H_

#include <cstdint>

#include "maxflow/graph.h"

class Energy : public Graph {
 public:
  // Valid for the energy that made it, as long as that energy lives.
  using Variable = Node*;

  explicit Energy(ErrorHandler errorHandler = nullptr);

  Variable newVariable() { return addNode(); }
  // cost0 for label 0 of v, cost1 for label 1; either may be negative.
  void addUnaryCost(Variable v, int32_t cost0, int32_t cost1) {
    addTerminalWeights(v, cost1, cost0);
  }
  // A for labels (0,0) of (x,y), B for (0,1), C for (1,0), D for (1,1).
  // Precondition, checked in every build: A + D <= B + C; a table that is not
  // regular prints the assertion diagnostic and aborts.
  void addPairCost(Variable x, Variable y, int32_t A, int32_t B, int32_t C, int32_t D);
  // Runs the flow once; returns the least total cost.
  int64_t findMinimum() { return maxFlow() + constantTerm_; }
  // Defined after findMinimum.
  int labelOf(Variable v) const { return segmentOf(v); }

 private:
  int32_t constantTerm_ = 0;
  // The handler given at construction. The energy never calls it: the
  // graph's allocators call their own copy when memory runs out.
  [[maybe_unused]] ErrorHandler errorHandler_;
};

#endif  // MIRTEL_SEGMENTATION_ENERGY_H_
