; Metered code must do no work at load: a unit with a static initialiser is refused.
; RUN: not opt -load-pass-plugin=%plugin -passes=qkp-metering -disable-output %s 2>&1 | FileCheck %s
; CHECK: error: metered code must do no work at load or unload, but {{.*}} has static initialisers or finalisers (llvm.global_ctors)

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

@table = global i64 0
@llvm.global_ctors = appending global [1 x { i32, void ()*, i8* }] [{ i32, void ()*, i8* } { i32 65535, void ()* @fill_table, i8* null }]

define internal void @fill_table() {
  store i64 42, i64* @table
  ret void
}
