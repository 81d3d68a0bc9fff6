// The metering pass. For every function with a body, except the two runtime routines,
// it gives each basic block a charge (add the block's cost to the fuel accumulator
// __thread_local_fuel_used, xor the block's constant into the signature accumulator
// __thread_local_runtime_signature) and calls __commit_tls once, just before the function
// returns. The smallest functions (see carries_no_charge) have blocks without a charge,
// but commit all the same.
//
// It runs at the end of the optimisation pipeline, after inlining, so that an inlined
// body is charged once, in its caller, and no commit lands inside an inner loop. In
// optimised code a function charges two slots of its own frame, which are added to the
// accumulators before every call, before unwinding resumes and before the commit;
// mem2reg and instcombine then turn the slots into registers, so that a stretch of code
// without calls, loops included, updates the accumulators once. Functions marked optnone
// (all of them at -O0) charge the accumulators block by block.
//
// In a call-free innermost loop with an induction variable of constant step, the blocks
// that run once in every round (those that dominate the latch) are charged once, where
// the loop is left: the number of completed rounds follows from the induction variable,
// and the charge is the rounds times the round's cost plus the part of the last round
// that ran, the signature the round's constant when that number is odd. The other blocks
// of the loop charge as they run. That is the effect of charging each block, with fewer
// updates in the loop.
//
// QKP_METERING_PER_BLOCK=1 in the compiler's environment turns both of these off: every
// block charges the accumulators itself (the tests compare the two builds). It is an
// environment variable rather than a cl::opt because clang 14 does not pass -mllvm
// options to a plugin loaded with -fpass-plugin: it parses them before it loads the
// plugin, so an option that the plugin registers would be refused as unknown.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <vector>

#include "llvm/ADT/DenseMap.h"
#include "llvm/ADT/SmallPtrSet.h"
#include "llvm/Analysis/AssumptionCache.h"
#include "llvm/Analysis/GlobalsModRef.h"
#include "llvm/Analysis/LoopInfo.h"
#include "llvm/Analysis/ScalarEvolution.h"
#include "llvm/Analysis/ScalarEvolutionExpressions.h"
#include "llvm/Analysis/TargetLibraryInfo.h"
#include "llvm/IR/Dominators.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/IntrinsicInst.h"
#include "llvm/IR/MDBuilder.h"
#include "llvm/IR/Module.h"
#include "llvm/IR/PassManager.h"
#include "llvm/Passes/PassBuilder.h"
#include "llvm/Passes/PassPlugin.h"
#include "llvm/Transforms/InstCombine/InstCombine.h"
#include "llvm/Transforms/Utils/Mem2Reg.h"
#include "llvm/Transforms/Utils/BasicBlockUtils.h"

using namespace llvm;

namespace {

constexpr const char* kFuelName = "__thread_local_fuel_used";
constexpr const char* kSignatureName = "__thread_local_runtime_signature";
constexpr const char* kCommitName = "__commit_tls";
constexpr const char* kCheckName = "__check_fuel";

// ---- Costs and constants. --------------------------------------------------------------

uint64_t splitmix64(uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

uint64_t fnv1a(StringRef text) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : text) hash = (hash ^ c) * 0x100000001b3ULL;
  return hash;
}

// Depends only on the function's name and the block's position, so that the same
// sources give the same constants wherever they are built.
uint64_t block_constant(uint64_t name_hash, unsigned index) {
  uint64_t constant = splitmix64(name_hash ^ splitmix64(index));
  return constant != 0 ? constant : 0x9e3779b97f4a7c15ULL;
}

bool is_debug_or_marker(const Instruction& inst) {
  if (isa<DbgInfoIntrinsic>(inst) || isa<PseudoProbeInst>(inst)) return true;
  if (const auto* intrinsic = dyn_cast<IntrinsicInst>(&inst)) return intrinsic->isLifetimeStartOrEnd();
  return false;
}

// The block's instructions (PHIs, debug records and lifetime markers aside), at most 10.
uint64_t block_cost(const BasicBlock& block) {
  uint64_t count = 0;
  for (const Instruction& inst : block) {
    if (!isa<PHINode>(inst) && !is_debug_or_marker(inst)) ++count;
  }
  return count < 10 ? count : 10;
}

// The smallest functions carry no charge: a single block that returns a fixed value or
// only reads or writes one word of memory.
bool carries_no_charge(const Function& function) {
  if (function.size() != 1) return false;
  unsigned accesses = 0;
  for (const Instruction& inst : function.front()) {
    if (isa<ReturnInst>(inst) || is_debug_or_marker(inst)) continue;
    if (isa<LoadInst>(inst) || isa<StoreInst>(inst)) {
      ++accesses;
    } else if (!isa<GetElementPtrInst>(inst) && !isa<CastInst>(inst)) {
      return false;
    }
  }
  return accesses <= 1;
}

// ---- Attributes that stop being true once a function writes the accumulators. ----------

constexpr Attribute::AttrKind kMemoryClaims[] = {
    Attribute::ReadNone,     Attribute::ReadOnly,
    Attribute::WriteOnly,    Attribute::ArgMemOnly,
    Attribute::InaccessibleMemOnly, Attribute::InaccessibleMemOrArgMemOnly,
    Attribute::NoSync,       Attribute::WillReturn,
    Attribute::Speculatable};

bool is_exempt(const Function& function) {
  return function.getName() == kCommitName || function.getName() == kCheckName;
}

// Functions that run unmetered outside the module (the C library) or are no calls at all.
bool is_foreign(const Function& function, const TargetLibraryInfo& library) {
  LibFunc known;
  return function.isIntrinsic() ||
         (function.isDeclaration() && library.getLibFunc(function, known) && library.has(known));
}

void strip_memory_claims(Function& function) {
  for (Attribute::AttrKind kind : kMemoryClaims) function.removeFnAttr(kind);
}

void strip_call_claims(Function& function, const TargetLibraryInfo& library) {
  for (BasicBlock& block : function) {
    for (Instruction& inst : block) {
      auto* call = dyn_cast<CallBase>(&inst);
      if (call == nullptr) continue;
      if (auto* plain = dyn_cast<CallInst>(call); plain && plain->getTailCallKind() == CallInst::TCK_Tail) {
        plain->setTailCallKind(CallInst::TCK_None);
      }
      const Function* callee = call->getCalledFunction();
      if (callee != nullptr && (is_foreign(*callee, library) || is_exempt(*callee))) continue;
      if (call->isInlineAsm()) continue;
      for (Attribute::AttrKind kind : kMemoryClaims) call->removeFnAttr(kind);
    }
  }
}

// ---- Loops charged where they are left. ------------------------------------------------

struct LoopExit {
  BasicBlock* exit;
  unsigned position;  // the spine block it leaves from
};

struct GatheredLoop {
  std::vector<BasicBlock*> spine;  // the blocks run in every round, header first, latch last
  std::vector<LoopExit> exits;
  PHINode* induction = nullptr;
  Value* start = nullptr;
  APInt step;
};

bool has_real_call(const BasicBlock& block) {
  for (const Instruction& inst : block) {
    if (const auto* call = dyn_cast<CallBase>(&inst)) {
      if (!isa<IntrinsicInst>(call)) return true;
    }
  }
  return false;
}

// An induction variable start + step * round with a constant step, whose number of
// rounds can be recovered from its value: it does not wrap, or it is wide enough that
// no loop runs long enough to wrap it. An integer counting by one is the cheapest.
PHINode* find_induction(const Loop& loop, ScalarEvolution& scev, APInt& step) {
  PHINode* best = nullptr;
  unsigned best_rank = 0;
  for (PHINode& phi : loop.getHeader()->phis()) {
    Type* type = phi.getType();
    if (!type->isIntegerTy() && !type->isPointerTy()) continue;
    if (!scev.isSCEVable(type) || scev.getTypeSizeInBits(type) > 64) continue;
    const auto* recurrence = dyn_cast<SCEVAddRecExpr>(scev.getSCEV(&phi));
    if (recurrence == nullptr || recurrence->getLoop() != &loop || !recurrence->isAffine()) continue;
    const auto* constant = dyn_cast<SCEVConstant>(recurrence->getStepRecurrence(scev));
    if (constant == nullptr || constant->getAPInt().isZero()) continue;
    unsigned width = scev.getTypeSizeInBits(type);
    APInt value = constant->getAPInt().zextOrTrunc(width);
    unsigned shift = value.countTrailingZeros();
    if (width - shift < 48 && !recurrence->hasNoSelfWrap()) continue;
    unsigned rank = 1 + (type->isPointerTy() ? 1 : 0) + (shift != 0 ? 2 : 0) +
                    (!value.lshr(shift).isOne() ? 4 : 0);
    if (best == nullptr || rank < best_rank) {
      best = &phi;
      best_rank = rank;
      step = value;
    }
  }
  return best;
}

// A loop is gathered when it makes no calls, has no loops inside, one way in and one
// latch, an induction variable, and is left only from blocks of its spine (so that the
// spine blocks that ran in the last round are those up to the one it is left from).
bool as_gathered(Loop& loop, const DominatorTree& dominators, ScalarEvolution& scev,
                 GatheredLoop& plan) {
  BasicBlock* predecessor = loop.getLoopPredecessor();
  BasicBlock* latch = loop.getLoopLatch();
  if (!loop.isInnermost() || predecessor == nullptr || latch == nullptr) return false;
  for (BasicBlock* block : loop.blocks()) {
    if (has_real_call(*block)) return false;
  }
  for (DomTreeNode* node = dominators.getNode(latch);; node = node->getIDom()) {
    plan.spine.push_back(node->getBlock());
    if (node->getBlock() == loop.getHeader()) break;
  }
  std::reverse(plan.spine.begin(), plan.spine.end());
  DenseMap<BasicBlock*, unsigned> position;
  for (unsigned k = 0; k < plan.spine.size(); ++k) position[plan.spine[k]] = k;
  for (BasicBlock* block : loop.blocks()) {
    SmallPtrSet<BasicBlock*, 4> seen;
    for (BasicBlock* successor : successors(block)) {
      if (loop.contains(successor) || !seen.insert(successor).second) continue;
      auto at = position.find(block);
      if (at == position.end()) return false;
      plan.exits.push_back({successor, at->second});
    }
  }
  if (plan.exits.empty()) return false;
  plan.induction = find_induction(loop, scev, plan.step);
  if (plan.induction == nullptr) return false;
  plan.start = plan.induction->getIncomingValueForBlock(predecessor);
  return true;
}

std::vector<GatheredLoop> find_gathered_loops(Function& function, FunctionAnalysisManager& analyses) {
  std::vector<GatheredLoop> gathered;
  DominatorTree dominators(function);
  LoopInfo loops(dominators);
  if (loops.empty()) return gathered;
  ScalarEvolution scev(function, analyses.getResult<TargetLibraryAnalysis>(function),
                       analyses.getResult<AssumptionAnalysis>(function), dominators, loops);
  for (Loop* loop : loops.getLoopsInPreorder()) {
    GatheredLoop plan;
    if (as_gathered(*loop, dominators, scev, plan)) gathered.push_back(std::move(plan));
  }
  // Each exit gets a block of its own, where the loop's charge goes.
  for (GatheredLoop& plan : gathered) {
    for (LoopExit& exit : plan.exits) {
      BasicBlock* from = plan.spine[exit.position];
      if (exit.exit->getUniquePredecessor() != from) {
        exit.exit = SplitBlockPredecessors(exit.exit, {from}, ".qkp", &dominators, &loops);
      }
    }
  }
  return gathered;
}

// The number of rounds completed before the one in which the loop was left, from the
// induction variable's value in that round: (value - start) / step, exactly, in the
// width of the variable.
Value* completed_rounds(IRBuilder<>& builder, const GatheredLoop& plan, BasicBlock* exit) {
  PHINode* last = PHINode::Create(plan.induction->getType(), 1, "qkp.iv.exit", &exit->front());
  for (BasicBlock* predecessor : predecessors(exit)) last->addIncoming(plan.induction, predecessor);
  Value* value = last;
  Value* start = plan.start;
  if (value->getType()->isPointerTy()) {
    value = builder.CreatePtrToInt(value, builder.getInt64Ty());
    start = builder.CreatePtrToInt(start, builder.getInt64Ty());
  }
  unsigned width = value->getType()->getIntegerBitWidth();
  unsigned shift = plan.step.countTrailingZeros();
  APInt odd = plan.step.lshr(shift);
  Value* rounds = builder.CreateSub(value, start);
  if (shift != 0) rounds = builder.CreateLShr(rounds, shift);
  if (!odd.isOne()) {
    // The inverse of an odd number modulo 2^width, by Newton's iteration.
    APInt inverse = odd;
    for (int k = 0; k < 6; ++k) inverse *= APInt(width, 2) - odd * inverse;
    rounds = builder.CreateMul(rounds, builder.getInt(inverse));
    if (shift != 0) rounds = builder.CreateAnd(rounds, builder.getInt(APInt::getLowBitsSet(width, width - shift)));
  }
  return builder.CreateZExtOrTrunc(rounds, builder.getInt64Ty());
}

// ---- The pass. -------------------------------------------------------------------------

// What the instrumented code refers to: the two thread-local accumulators, the commit
// that folds them into the shared words, and the alias tag of the accumulators' accesses.
struct Metering {
  GlobalVariable* fuel;
  GlobalVariable* signature;
  FunctionCallee commit;
  MDNode* alias_tag;
};

GlobalVariable* accumulator(Module& module, const char* name) {
  if (GlobalVariable* existing = module.getNamedGlobal(name)) return existing;
  auto* word = new GlobalVariable(module, Type::getInt64Ty(module.getContext()), false,
                                  GlobalValue::ExternalLinkage, nullptr, name, nullptr,
                                  GlobalValue::InitialExecTLSModel);
  word->setVisibility(GlobalValue::HiddenVisibility);
  word->setDSOLocal(true);
  word->setAlignment(Align(8));
  return word;
}

Metering metering_symbols(Module& module) {
  LLVMContext& context = module.getContext();
  Function* commit = module.getFunction(kCommitName);
  if (commit == nullptr) {
    commit = Function::Create(FunctionType::get(Type::getVoidTy(context), false),
                              GlobalValue::ExternalLinkage, kCommitName, module);
    commit->setVisibility(GlobalValue::HiddenVisibility);
    commit->setDSOLocal(true);
    commit->addFnAttr(Attribute::NoUnwind);
  }
  // A type of its own below the C++ root: no store through int*, char* or any other
  // type of the program is taken to touch the accumulators.
  MDBuilder md(context);
  MDNode* type = md.createTBAAScalarTypeNode("qkp metering accumulator",
                                             md.createTBAARoot("Simple C++ TBAA"));
  return {accumulator(module, kFuelName), accumulator(module, kSignatureName),
          FunctionCallee(commit->getFunctionType(), commit),
          md.createTBAAStructTagNode(type, type, 0)};
}

struct Charge {
  uint64_t cost = 0;
  uint64_t constant = 0;
  Value* rounds = nullptr;  // completed rounds of a gathered loop left here
  uint64_t round_cost = 0;
  uint64_t round_constant = 0;
};

// Where a function's charges go: straight into the accumulators, or into two slots of the
// function's own frame, which are added to the accumulators before every call and before
// unwinding resumes (promoted to registers afterwards, so that a stretch without calls,
// loops included, charges in registers).
struct Sink {
  Value* fuel;
  Value* signature;
  bool local;
};

void update(IRBuilder<>& builder, Value* word, bool local, const Metering& metering,
            const std::function<Value*(Value*)>& combine) {
  LoadInst* old = builder.CreateAlignedLoad(builder.getInt64Ty(), word, Align(8));
  StoreInst* store = builder.CreateAlignedStore(combine(old), word, Align(8));
  if (!local) {
    old->setMetadata(LLVMContext::MD_tbaa, metering.alias_tag);
    store->setMetadata(LLVMContext::MD_tbaa, metering.alias_tag);
  }
}

void emit_charge(BasicBlock& block, const Charge& charge, const Sink& sink, const Metering& metering) {
  // After the count of rounds, which sits at the top of the block.
  auto* rounds = dyn_cast_or_null<Instruction>(charge.rounds);
  IRBuilder<> builder(&block, rounds != nullptr ? std::next(rounds->getIterator())
                                                : block.getFirstInsertionPt());
  Value* fuel = builder.getInt64(charge.cost);
  Value* constant = builder.getInt64(charge.constant);
  if (charge.rounds != nullptr) {
    fuel = builder.CreateAdd(builder.CreateMul(charge.rounds, builder.getInt64(charge.round_cost)), fuel);
    Value* odd = builder.CreateTrunc(charge.rounds, builder.getInt1Ty());
    constant = builder.CreateXor(
        builder.CreateSelect(odd, builder.getInt64(charge.round_constant), builder.getInt64(0)), constant);
  }
  update(builder, sink.fuel, sink.local, metering, [&](Value* old) { return builder.CreateAdd(old, fuel); });
  update(builder, sink.signature, sink.local, metering,
         [&](Value* old) { return builder.CreateXor(old, constant); });
}

// Adds what the local slots hold to the accumulators and empties them.
void flush(Instruction* before, const Sink& sink, const Metering& metering) {
  if (!sink.local) return;
  IRBuilder<> builder(before);
  Value* fuel = builder.CreateAlignedLoad(builder.getInt64Ty(), sink.fuel, Align(8));
  Value* signature = builder.CreateAlignedLoad(builder.getInt64Ty(), sink.signature, Align(8));
  update(builder, metering.fuel, false, metering, [&](Value* old) { return builder.CreateAdd(old, fuel); });
  update(builder, metering.signature, false, metering,
         [&](Value* old) { return builder.CreateXor(old, signature); });
  builder.CreateAlignedStore(builder.getInt64(0), sink.fuel, Align(8));
  builder.CreateAlignedStore(builder.getInt64(0), sink.signature, Align(8));
}

// Local slots, started with the entry block's charge.
Sink local_sink(Function& function, const Charge& entry) {
  IRBuilder<> builder(&function.getEntryBlock(), function.getEntryBlock().begin());
  Sink sink{builder.CreateAlloca(builder.getInt64Ty(), nullptr, "qkp.fuel"),
            builder.CreateAlloca(builder.getInt64Ty(), nullptr, "qkp.signature"), true};
  builder.CreateAlignedStore(builder.getInt64(entry.cost), sink.fuel, Align(8));
  builder.CreateAlignedStore(builder.getInt64(entry.constant), sink.signature, Align(8));
  return sink;
}

bool is_trap(const Instruction& inst) {
  const auto* intrinsic = dyn_cast<IntrinsicInst>(&inst);
  if (intrinsic == nullptr) return false;
  Intrinsic::ID id = intrinsic->getIntrinsicID();
  return id == Intrinsic::trap || id == Intrinsic::debugtrap || id == Intrinsic::ubsantrap;
}

CallInst* insert_commit(Instruction* before, const Metering& metering) {
  CallInst* call = CallInst::Create(metering.commit, "", before);
  call->setDebugLoc(before->getDebugLoc());
  call->setTailCallKind(CallInst::TCK_NoTail);
  call->addFnAttr(Attribute::NoUnwind);
  return call;
}

// One return point: every return but those after a musttail call branches to it.
void unify_returns(Function& function) {
  std::vector<ReturnInst*> returns;
  for (BasicBlock& block : function) {
    if (auto* ret = dyn_cast<ReturnInst>(block.getTerminator())) {
      if (block.getTerminatingMustTailCall() == nullptr) returns.push_back(ret);
    }
  }
  if (returns.size() < 2) return;
  LLVMContext& context = function.getContext();
  BasicBlock* exit = BasicBlock::Create(context, "qkp.return", &function);
  PHINode* result = nullptr;
  if (!function.getReturnType()->isVoidTy()) {
    result = PHINode::Create(function.getReturnType(), returns.size(), "qkp.result", exit);
  }
  ReturnInst::Create(context, result, exit);
  for (ReturnInst* ret : returns) {
    if (result != nullptr) result->addIncoming(ret->getReturnValue(), ret->getParent());
    BranchInst::Create(exit, ret->getParent());
    ret->eraseFromParent();
  }
}

// The charge of every block of a function, in function order; the exit blocks that loop
// folding adds come last.
struct ChargedBlocks {
  std::vector<BasicBlock*> order;
  DenseMap<BasicBlock*, Charge> charge;
};

// Step 1, block charges: each block's cost and its constant, which depends on the
// function's name and the block's position. Blocks of a function that carries no charge
// get neither.
ChargedBlocks block_charges(Function& function, bool charged) {
  ChargedBlocks blocks;
  uint64_t name_hash = fnv1a(function.getName());
  for (BasicBlock& block : function) {
    Charge& charge = blocks.charge[&block];
    if (charged) {
      charge.cost = block_cost(block);
      charge.constant = block_constant(name_hash, static_cast<unsigned>(blocks.order.size()));
    }
    blocks.order.push_back(&block);
  }
  return blocks;
}

// Step 2, loop folding: the blocks of a gathered loop's spine give up their charges, and
// each exit of the loop charges the completed rounds and the part of the last round that
// ran. Blocks made for the exits carry only the loop's charge, so that the totals are
// those of charging every block. Runs after step 1, so that the blocks that finding the
// loops splits off take no position (and no constant) of their own.
void fold_gathered_loops(const std::vector<GatheredLoop>& gathered, ChargedBlocks& blocks) {
  for (const GatheredLoop& loop : gathered) {
    std::vector<uint64_t> cost_through;      // cost of the spine's blocks up to each one
    std::vector<uint64_t> constant_through;  // and the exclusive-or of their constants
    uint64_t cost = 0, constant = 0;
    for (BasicBlock* block : loop.spine) {
      cost += blocks.charge[block].cost;
      constant ^= blocks.charge[block].constant;
      cost_through.push_back(cost);
      constant_through.push_back(constant);
      blocks.charge[block] = Charge{};
    }
    for (const LoopExit& exit : loop.exits) {
      if (blocks.charge.count(exit.exit) == 0) blocks.order.push_back(exit.exit);
      Charge& charge = blocks.charge[exit.exit];
      IRBuilder<> builder(exit.exit, exit.exit->getFirstInsertionPt());
      charge.rounds = completed_rounds(builder, loop, exit.exit);
      charge.round_cost = cost;
      charge.round_constant = constant;
      charge.cost += cost_through[exit.position];
      charge.constant ^= constant_through[exit.position];
    }
  }
}

// Step 3, charges and commits: every block's charge goes into the sink (the local slots
// when local, which start with the entry block's charge), the slots are added to the
// accumulators before each call, trap and resume, and the one commit goes just before the
// return. The calls are listed before the commits are added, since each commit gets its
// own flush.
void place_charges_and_commits(Function& function, ChargedBlocks& blocks, const Metering& metering,
                               bool local) {
  std::vector<Instruction*> leaving;
  for (BasicBlock* block : blocks.order) {
    for (Instruction& inst : *block) {
      if ((isa<CallBase>(inst) && !isa<IntrinsicInst>(inst)) || isa<ResumeInst>(inst) ||
          is_trap(inst)) {
        leaving.push_back(&inst);
      }
    }
  }

  Sink sink{metering.fuel, metering.signature, false};
  if (local) {
    sink = local_sink(function, blocks.charge[&function.getEntryBlock()]);
    blocks.charge[&function.getEntryBlock()] = Charge{};
  }
  for (BasicBlock* block : blocks.order) {
    const Charge& charge = blocks.charge[block];
    bool empty = charge.cost == 0 && charge.constant == 0 && charge.rounds == nullptr;
    if (!empty && block->getFirstInsertionPt() != block->end()) emit_charge(*block, charge, sink, metering);
  }
  for (Instruction* inst : leaving) flush(inst, sink, metering);
  for (BasicBlock* block : blocks.order) {
    Instruction* end = block->getTerminatingMustTailCall();
    if (end == nullptr && isa<ReturnInst>(block->getTerminator())) end = block->getTerminator();
    if (end != nullptr) flush(insert_commit(end, metering), sink, metering);
  }
}

// optimise: fold loops and charge into local slots; otherwise every block charges the
// accumulators itself. The function first gets one return point and loses the attributes
// that charging makes untrue.
void instrument(Function& function, const Metering& metering, bool optimise,
                FunctionAnalysisManager& analyses, const TargetLibraryInfo& library) {
  unify_returns(function);
  strip_memory_claims(function);
  strip_call_claims(function, library);

  const bool charged = !carries_no_charge(function);
  const bool optimised = charged && optimise;
  ChargedBlocks blocks = block_charges(function, charged);
  if (optimised) fold_gathered_loops(find_gathered_loops(function, analyses), blocks);
  place_charges_and_commits(function, blocks, metering, optimised);
}

void refuse_load_time_work(Module& module) {
  for (const char* name : {"llvm.global_ctors", "llvm.global_dtors"}) {
    const GlobalVariable* list = module.getNamedGlobal(name);
    if (list == nullptr || !list->hasInitializer()) continue;
    const auto* entries = dyn_cast<ConstantArray>(list->getInitializer());
    if (entries != nullptr && entries->getNumOperands() > 0) {
      module.getContext().emitError(
          Twine("metered code must do no work at load or unload, but ") +
          module.getSourceFileName() + " has static initialisers or finalisers (" + name + ")");
    }
  }
}

struct MeteringPass : PassInfoMixin<MeteringPass> {
  bool optimise;

  PreservedAnalyses run(Module& module, ModuleAnalysisManager& module_analyses) {
    refuse_load_time_work(module);
    FunctionAnalysisManager& analyses =
        module_analyses.getResult<FunctionAnalysisManagerModuleProxy>(module).getManager();
    TargetLibraryInfoImpl library_impl(Triple(module.getTargetTriple()));
    TargetLibraryInfo library(library_impl);
    const char* per_block = std::getenv("QKP_METERING_PER_BLOCK");
    bool may_optimise = optimise && !(per_block != nullptr && per_block[0] == '1');

    Metering metering = metering_symbols(module);
    for (Function& function : module) {
      if (function.isDeclaration() || is_exempt(function)) continue;
      instrument(function, metering, may_optimise && !function.hasOptNone(), analyses, library);
    }
    // Declarations of functions metered elsewhere in the module write the accumulators too.
    for (Function& function : module) {
      if (function.isDeclaration() && !is_exempt(function) && !is_foreign(function, library)) {
        strip_memory_claims(function);
      }
    }
    // Mod/ref summaries from before the pass say that a function which only computed
    // writes no memory; it now writes the accumulators. The summaries of GlobalsAA stay
    // cached unless abandoned by name.
    PreservedAnalyses preserved = PreservedAnalyses::none();
    preserved.abandon<GlobalsAA>();
    return preserved;
  }

  // Functions marked optnone (all of them at -O0) are instrumented too.
  static bool isRequired() { return true; }
};

}  // namespace

extern "C" LLVM_ATTRIBUTE_WEAK PassPluginLibraryInfo llvmGetPassPluginInfo() {
  return {LLVM_PLUGIN_API_VERSION, "qkp-metering", "1", [](PassBuilder& builder) {
            builder.registerOptimizerLastEPCallback(
                [](ModulePassManager& passes, OptimizationLevel level) {
                  bool optimising = level != OptimizationLevel::O0;
                  passes.addPass(MeteringPass{{}, optimising});
                  if (optimising) {
                    FunctionPassManager cleanup;
                    cleanup.addPass(PromotePass());
                    cleanup.addPass(InstCombinePass());
                    passes.addPass(createModuleToFunctionPassAdaptor(std::move(cleanup)));
                  }
                });
            // For tests with opt: -passes=qkp-metering.
            builder.registerPipelineParsingCallback(
                [](StringRef name, ModulePassManager& passes, ArrayRef<PassBuilder::PipelineElement>) {
                  if (name != "qkp-metering") return false;
                  passes.addPass(MeteringPass{{}, true});
                  return true;
                });
          }};
}
