; Commits, tail calls, attributes and the smallest functions, with every block charging
; the accumulators directly (the per-block mode).
; RUN: env QKP_METERING_PER_BLOCK=1 opt -load-pass-plugin=%plugin -passes=qkp-metering -S %s \
; RUN:   | FileCheck %s
; The charges' constants are pinned: they must not change from one build to the next.

; CHECK: @__thread_local_fuel_used = external hidden thread_local(initialexec) global i64, align 8
; CHECK: @__thread_local_runtime_signature = external hidden thread_local(initialexec) global i64, align 8

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

declare void @abort() noreturn nounwind
declare void @may_throw()
declare i32 @callee(i32)
declare i64 @strlen(i8*) readonly nounwind
declare i32 @__gxx_personality_v0(...)

; Every block charges; the two returns meet in one block with the one commit.
; CHECK-LABEL: define i32 @two_returns(
; CHECK: entry:
; CHECK-NEXT: [[F:%.*]] = load i64, i64* @__thread_local_fuel_used, align 8, !tbaa [[TAG:![0-9]+]]
; CHECK-NEXT: [[F1:%.*]] = add i64 [[F]], 2
; CHECK-NEXT: store i64 [[F1]], i64* @__thread_local_fuel_used, align 8, !tbaa [[TAG]]
; CHECK-NEXT: [[S:%.*]] = load i64, i64* @__thread_local_runtime_signature, align 8, !tbaa [[TAG]]
; CHECK-NEXT: [[S1:%.*]] = xor i64 [[S]], -1886891717177605623
; CHECK-NEXT: store i64 [[S1]], i64* @__thread_local_runtime_signature, align 8, !tbaa [[TAG]]
; CHECK: big:
; CHECK: xor i64 {{%.*}}, -8531106079441744958
; CHECK: br label %qkp.return
; CHECK: small:
; CHECK: xor i64 {{%.*}}, 4821379618508508135
; CHECK: br label %qkp.return
; CHECK: qkp.return:
; CHECK-NEXT: %qkp.result = phi i32 [ 1, %big ], [ %y, %small ]
; CHECK: xor i64 {{%.*}}, 9113194203940716677
; CHECK: notail call void @__commit_tls() [[NOUNWIND:#[0-9]+]]
; CHECK-NEXT: ret i32 %qkp.result
; CHECK-NEXT: }
define i32 @two_returns(i32 %x) {
entry:
  %c = icmp sgt i32 %x, 3
  br i1 %c, label %big, label %small
big:
  ret i32 1
small:
  %y = mul i32 %x, 7
  ret i32 %y
}

; No commit on the path that never returns.
; CHECK-LABEL: define void @dies_or_returns(
; CHECK: die:
; CHECK-NOT: __commit_tls
; CHECK: call void @abort()
; CHECK-NEXT: unreachable
; CHECK: live:
; CHECK: notail call void @__commit_tls()
; CHECK-NEXT: ret void
define void @dies_or_returns(i1 %c) {
entry:
  br i1 %c, label %die, label %live
die:
  call void @abort()
  unreachable
live:
  ret void
}

; The clean-up block charges after its landing pad and resumes without a commit.
; CHECK-LABEL: define void @unwinds()
; CHECK: done:
; CHECK: notail call void @__commit_tls()
; CHECK-NEXT: ret void
; CHECK: cleanup:
; CHECK-NEXT: %lp = landingpad
; CHECK-NEXT: cleanup
; CHECK-NEXT: load i64, i64* @__thread_local_fuel_used
; CHECK-NOT: __commit_tls
; CHECK: resume
define void @unwinds() personality i32 (...)* @__gxx_personality_v0 {
entry:
  invoke void @may_throw() to label %done unwind label %cleanup
done:
  ret void
cleanup:
  %lp = landingpad { i8*, i32 } cleanup
  resume { i8*, i32 } %lp
}

; A call in return position stays a call, followed by the commit.
; CHECK-LABEL: define i32 @calls_in_tail_position(
; CHECK: %r = call i32 @callee(i32 %x)
; CHECK-NEXT: notail call void @__commit_tls()
; CHECK-NEXT: ret i32 %r
define i32 @calls_in_tail_position(i32 %x) {
  %r = tail call i32 @callee(i32 %x)
  ret i32 %r
}

; A musttail call must stay last: the commit goes before it.
; CHECK-LABEL: define i32 @musttail_caller(
; CHECK: notail call void @__commit_tls()
; CHECK-NEXT: %r = musttail call i32 @callee(i32 %x)
; CHECK-NEXT: ret i32 %r
define i32 @musttail_caller(i32 %x) {
  %r = musttail call i32 @callee(i32 %x)
  ret i32 %r
}

; The smallest functions carry no charge but still commit.
; CHECK-LABEL: define i64 @reads_one_word(
; CHECK-NEXT: %v = load i64, i64* %p
; CHECK-NEXT: notail call void @__commit_tls()
; CHECK-NEXT: ret i64 %v
define i64 @reads_one_word(i64* %p) {
  %v = load i64, i64* %p
  ret i64 %v
}

; CHECK-LABEL: define i32 @returns_a_constant(
; CHECK-NEXT: notail call void @__commit_tls()
; CHECK-NEXT: ret i32 5
define i32 @returns_a_constant() {
  ret i32 5
}

; Claims about memory stop being true: they go, from the function and from its calls;
; a C library function keeps its own.
; CHECK: define i32 @claims_no_memory(i32 %x) [[NOUNWIND]] {
define i32 @claims_no_memory(i32 %x) readnone nosync willreturn nounwind {
  %y = add i32 %x, 1
  %z = mul i32 %y, %x
  ret i32 %z
}

; CHECK-LABEL: define i64 @calls_claimed(
; CHECK: %a = call i32 @claims_no_memory(i32 %x){{$}}
; CHECK: %b = call i64 @strlen(i8* %s) [[READONLY:#[0-9]+]]
define i64 @calls_claimed(i32 %x, i8* %s) {
  %a = call i32 @claims_no_memory(i32 %x) readnone
  %b = call i64 @strlen(i8* %s) readonly
  %c = sext i32 %a to i64
  %d = add i64 %b, %c
  ret i64 %d
}

; The two runtime routines stay as they are.
; CHECK-LABEL: define void @__commit_tls()
; CHECK-NEXT: ret void
define void @__commit_tls() {
  ret void
}

; CHECK-LABEL: define void @__check_fuel(
; CHECK-NEXT: ret void
define void @__check_fuel(i64 %amount) {
  ret void
}

; CHECK: attributes [[NOUNWIND]] = { nounwind }
; CHECK: attributes [[READONLY]] = { readonly }
; The accumulators have an alias type of their own below the C++ root.
; CHECK: [[TAG]] = !{[[TYPE:![0-9]+]], [[TYPE]], i64 0}
; CHECK: [[TYPE]] = !{!"qkp metering accumulator", [[ROOT:![0-9]+]], i64 0}
; CHECK: [[ROOT]] = !{!"Simple C++ TBAA"}
