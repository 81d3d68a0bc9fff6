; Where the charges land in the optimised pipeline (the plugin at the end of -O2):
; RUN: opt -load-pass-plugin=%plugin -passes='default<O2>' -S %s | FileCheck %s
; A stretch without calls charges in registers and adds to the accumulators once, before
; the next call or the commit; a loop whose blocks run as a chain is charged where it is
; left, from its induction variable. In the per-block mode every block charges the
; accumulators as it runs, loops included:
; RUN: env QKP_METERING_PER_BLOCK=1 opt -load-pass-plugin=%plugin -passes='default<O2>' -S %s \
; RUN:   | FileCheck --check-prefix=PER-BLOCK %s

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

declare void @work(i64)

; The loop itself charges nothing; its exit adds 4 (the loop's four instructions) a round.
; CHECK-LABEL: define i64 @chain(
; CHECK: loop:
; CHECK-NOT: @__thread_local
; CHECK: br i1 %done, label %exit.qkp, label %loop
; CHECK: exit.qkp:
; CHECK-NEXT: shl i64 %i, 2
; CHECK-NEXT: and i64 %i, 1
; CHECK: exit:
; CHECK: load i64, i64* @__thread_local_fuel_used
; CHECK: notail call void @__commit_tls()
; CHECK-NEXT: ret i64 %r
; In the per-block mode the loop adds its 4 in every round, and its exit is not split.
; PER-BLOCK-LABEL: define i64 @chain(
; PER-BLOCK: loop:
; PER-BLOCK: [[FUEL:%.*]] = load i64, i64* @__thread_local_fuel_used
; PER-BLOCK-NEXT: add i64 [[FUEL]], 4
; PER-BLOCK: br i1 %done, label %exit, label %loop
; PER-BLOCK-NOT: qkp
; PER-BLOCK: exit:
; PER-BLOCK: notail call void @__commit_tls()
; PER-BLOCK-NEXT: ret i64 %r
define i64 @chain(i64 %n) {
entry:
  %z = icmp eq i64 %n, 0
  br i1 %z, label %exit, label %loop
loop:
  %i = phi i64 [ 0, %entry ], [ %i.next, %loop ]
  %x = phi i64 [ 1, %entry ], [ %x.next, %loop ]
  %x.next = mul i64 %x, 3
  %i.next = add nuw i64 %i, 1
  %done = icmp eq i64 %i.next, %n
  br i1 %done, label %exit, label %loop
exit:
  %r = phi i64 [ 1, %entry ], [ %x.next, %loop ]
  ret i64 %r
}

; Left from either block of the chain: the rounds come from the counter, not the pointer.
; CHECK-LABEL: define i64 @search(
; CHECK-NOT: @__thread_local
; CHECK: common.ret.qkp:
; CHECK-NEXT: mul i64 %k, 7
; CHECK: common.ret.qkp1:
; CHECK-NEXT: mul i64 %k, 7
; CHECK: common.ret:
; CHECK: load i64, i64* @__thread_local_fuel_used
; CHECK: notail call void @__commit_tls()
define i64 @search(i32* %a, i64 %n, i32 %key) {
entry:
  br label %head
head:
  %p = phi i32* [ %a, %entry ], [ %p.next, %step ]
  %k = phi i64 [ 0, %entry ], [ %k.next, %step ]
  %v = load i32, i32* %p
  %hit = icmp eq i32 %v, %key
  br i1 %hit, label %found, label %step
step:
  %p.next = getelementptr inbounds i32, i32* %p, i64 -1
  %k.next = add nuw i64 %k, 1
  %more = icmp ult i64 %k.next, %n
  br i1 %more, label %head, label %missing
found:
  ret i64 %k
missing:
  ret i64 -1
}

; The accumulators are brought up to date before every call.
; CHECK-LABEL: define void @calls_inside(
; CHECK: loop:
; CHECK: store i64 {{%.*}}, i64* @__thread_local_fuel_used
; CHECK: store i64 {{%.*}}, i64* @__thread_local_runtime_signature
; CHECK-NEXT: call void @work(i64 %i)
; CHECK: exit:
; CHECK: store i64 {{%.*}}, i64* @__thread_local_runtime_signature
; CHECK-NEXT: notail call void @__commit_tls()
define void @calls_inside(i64 %n) {
entry:
  br label %loop
loop:
  %i = phi i64 [ 0, %entry ], [ %i.next, %loop ]
  call void @work(i64 %i)
  %i.next = add nuw i64 %i, 1
  %done = icmp eq i64 %i.next, %n
  br i1 %done, label %exit, label %loop
exit:
  ret void
}

; Rounds that take different paths charge in registers, even next to stores that may
; point anywhere.
; CHECK-LABEL: define i64 @branches_inside(
; CHECK-NOT: @__thread_local
; CHECK: exit:
; CHECK: store i64 {{%.*}}, i64* @__thread_local_fuel_used
; CHECK-NOT: @__thread_local_fuel_used
; CHECK: store i64 {{%.*}}, i64* @__thread_local_runtime_signature
; CHECK-NEXT: notail call void @__commit_tls()
; CHECK-NEXT: ret i64 %r
define i64 @branches_inside(i64* %a, i64 %n) {
entry:
  %z = icmp eq i64 %n, 0
  br i1 %z, label %exit, label %loop
loop:
  %i = phi i64 [ 0, %entry ], [ %i.next, %latch ]
  %s = phi i64 [ 0, %entry ], [ %s.next, %latch ]
  %pa = getelementptr inbounds i64, i64* %a, i64 %i
  %v = load i64, i64* %pa
  %big = icmp sgt i64 %v, 7
  br i1 %big, label %then, label %else
then:
  %t = udiv i64 %s, %v
  store i64 %t, i64* %pa
  br label %latch
else:
  %e = xor i64 %s, %v
  store i64 %e, i64* %pa
  br label %latch
latch:
  %s.next = phi i64 [ %t, %then ], [ %e, %else ]
  %i.next = add nuw i64 %i, 1
  %done = icmp eq i64 %i.next, %n
  br i1 %done, label %exit, label %loop
exit:
  %r = phi i64 [ 0, %entry ], [ %s.next, %latch ]
  ret i64 %r
}
; optnone functions are instrumented too, block by block.
; CHECK-LABEL: define i64 @unoptimised(
; CHECK-NEXT: load i64, i64* @__thread_local_fuel_used
; CHECK: notail call void @__commit_tls()
; CHECK-NEXT: ret i64 %y
define i64 @unoptimised(i64 %x) noinline optnone {
  %y = mul i64 %x, 3
  ret i64 %y
}

declare void @may_throw()
declare i32 @__gxx_personality_v0(...)

; What a clean-up block charged is in the accumulators before unwinding resumes.
; CHECK-LABEL: define void @unwinds(
; CHECK: store i64 {{%.*|[0-9]+}}, i64* @__thread_local_runtime_signature
; CHECK-NEXT: invoke void @may_throw()
; CHECK: cleanup:
; CHECK-NEXT: landingpad
; CHECK-NEXT: cleanup
; CHECK: store i64 {{%.*}}, i64* @__thread_local_runtime_signature
; CHECK-NOT: __commit_tls
; CHECK: resume
define void @unwinds(i64* %undo) personality i32 (...)* @__gxx_personality_v0 {
entry:
  invoke void @may_throw() to label %done unwind label %cleanup
done:
  ret void
cleanup:
  %lp = landingpad { i8*, i32 } cleanup
  store i64 0, i64* %undo
  resume { i8*, i32 } %lp
}

; What the optimiser summarised before the pass (pick wrote no memory) must not outlive
; it: after the call, the accumulators are read again, not taken from before the call.
; CHECK-LABEL: define void @calls_a_computation(
; CHECK: %p = call fastcc i8* @pick(
; CHECK-NEXT: call void @consume(i8* %p)
declare void @consume(i8*)
@.a = private unnamed_addr constant [2 x i8] c"a\00"
@.b = private unnamed_addr constant [2 x i8] c"b\00"

define internal i8* @pick(i8 %c) noinline {
entry:
  switch i8 %c, label %other [ i8 1, label %one ]
one:
  ret i8* getelementptr inbounds ([2 x i8], [2 x i8]* @.a, i64 0, i64 0)
other:
  ret i8* getelementptr inbounds ([2 x i8], [2 x i8]* @.b, i64 0, i64 0)
}

define void @calls_a_computation(i8 %c) {
  %p = call i8* @pick(i8 %c)
  call void @consume(i8* %p)
  ret void
}

; A function that ends in a trap carries its charges there, with no commit.
; CHECK-LABEL: define void @traps(
; CHECK: store i64 {{%.*|-?[0-9]+}}, i64* @__thread_local_runtime_signature
; CHECK-NEXT: call void @llvm.trap()
; CHECK-NEXT: unreachable
declare void @llvm.trap()

define void @traps(i64 %x) {
  %big = icmp ugt i64 %x, 9
  br i1 %big, label %odd, label %even
odd:
  call void @llvm.trap()
  unreachable
even:
  call void @llvm.trap()
  unreachable
}
