#!/usr/bin/python3
"""Writes a Whisper model of the export's interface, with random weights, into a folder.

usage: make_random.py <folder> <seed>
  encoder.onnx    input_features [batch, 80, 3000] -> last_hidden_state [batch, 1500, 128]:
                  one convolution of stride 2, then tanh
  decoder.onnx    the merged decoder of 2 layers, 2 heads of 64 (d_model 128): inputs
                  input_ids [batch, length], encoder_hidden_states [batch, 1500, 128],
                  past_key_values.{i}.decoder.{key,value} [batch, 2, past, 64],
                  past_key_values.{i}.encoder.{key,value} [batch, 2, 1500 (0 when unused), 64],
                  use_cache_branch [1]; outputs logits [batch, length, 1000] and the present.*
                  tensors. Each layer's decoder cache grows by the keys and values of the ids
                  fed; its encoder cache is made from the encoder's states when the cache is
                  not used and passed through when it is. The logits are read from the ids'
                  embeddings plus the mean value of every layer's two caches.
  tokenizer.json  1,000 ids: 990 byte-level tokens (220 the lone space "Ġ"), then Whisper's
                  special tokens by name from <|endoftext|> (990) to <|0.00|> (999)
Run with Debian's python3 (python3-onnx, python3-numpy).
"""
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

D, LAYERS, HEADS, HEAD, VOCAB = 128, 2, 2, 64, 1000
SPECIALS = ["<|endoftext|>", "<|startoftranscript|>", "<|en|>", "<|transcribe|>", "<|translate|>",
            "<|startoflm|>", "<|startofprev|>", "<|nocaptions|>", "<|notimestamps|>", "<|0.00|>"]
FIRST_SPECIAL = VOCAB - len(SPECIALS)
SPACE = 220


def weights(rng, name, shape, scale):
    return numpy_helper.from_array((rng.standard_normal(shape) * scale).astype(np.float32), name)


def info(name, kind, shape):
    return helper.make_tensor_value_info(name, kind, shape)


def encoder(rng):
    nodes = [
        helper.make_node("Conv", ["input_features", "conv_w", "conv_b"], ["conv"], strides=[2], pads=[1, 1],
                         kernel_shape=[3]),
        helper.make_node("Transpose", ["conv"], ["states"], perm=[0, 2, 1]),
        helper.make_node("Tanh", ["states"], ["last_hidden_state"]),
    ]
    return helper.make_graph(
        nodes, "encoder", [info("input_features", TensorProto.FLOAT, ["batch", 80, 3000])],
        [info("last_hidden_state", TensorProto.FLOAT, ["batch", 1500, D])],
        [weights(rng, "conv_w", [D, 80, 3], 0.05), weights(rng, "conv_b", [D], 0.1)])


def split_heads(source, name):
    """[batch, n, D] -> [batch, HEADS, n, HEAD]"""
    return [
        helper.make_node("Reshape", [source, "split_shape"], [name + ".split"]),
        helper.make_node("Transpose", [name + ".split"], [name], perm=[0, 2, 1, 3]),
    ]


def decoder(rng):
    inputs = [info("input_ids", TensorProto.INT64, ["batch", "length"]),
              info("encoder_hidden_states", TensorProto.FLOAT, ["batch", 1500, D])]
    outputs = [info("logits", TensorProto.FLOAT, ["batch", "length", VOCAB])]
    nodes = [helper.make_node("Gather", ["embed", "input_ids"], ["x"], axis=0)]
    initializers = [
        weights(rng, "embed", [VOCAB, D], 1.0),
        weights(rng, "out_w", [D, VOCAB], 1.0 / np.sqrt(D)),
        numpy_helper.from_array(np.array([1, -1, HEADS, HEAD], dtype=np.int64), "split_shape"),
        numpy_helper.from_array(np.array([1, 1, D], dtype=np.int64), "mean_shape"),
    ]
    summaries = []
    for i in range(LAYERS):
        for kind in ("key", "value"):
            past, present = f"past_key_values.{i}.decoder.{kind}", f"present.{i}.decoder.{kind}"
            inputs.append(info(past, TensorProto.FLOAT, ["batch", HEADS, "past", HEAD]))
            outputs.append(info(present, TensorProto.FLOAT, ["batch", HEADS, "total", HEAD]))
            initializers.append(weights(rng, f"w.{i}.{kind}", [D, D], 1.0 / np.sqrt(D)))
            nodes.append(helper.make_node("MatMul", ["x", f"w.{i}.{kind}"], [present + ".flat"]))
            nodes += split_heads(present + ".flat", present + ".new")
            nodes.append(helper.make_node("Concat", [past, present + ".new"], [present], axis=2))
        for kind in ("key", "value"):
            past, present = f"past_key_values.{i}.encoder.{kind}", f"present.{i}.encoder.{kind}"
            # Empty on the first step, as the export allows; 1500 after.
            inputs.append(info(past, TensorProto.FLOAT, ["batch", HEADS, "encoder_length", HEAD]))
            outputs.append(info(present, TensorProto.FLOAT, ["batch", HEADS, 1500, HEAD]))
            initializers.append(weights(rng, f"we.{i}.{kind}", [D, D], 1.0 / np.sqrt(D)))
            keep = helper.make_graph([helper.make_node("Identity", [past], [present + ".kept"])], "keep", [],
                                     [info(present + ".kept", TensorProto.FLOAT, None)])
            make = helper.make_graph(
                [helper.make_node("MatMul", ["encoder_hidden_states", f"we.{i}.{kind}"], [present + ".flat"])]
                + split_heads(present + ".flat", present + ".made"),
                "make", [], [info(present + ".made", TensorProto.FLOAT, None)])
            nodes.append(helper.make_node("If", ["use_cache_branch"], [present], then_branch=keep, else_branch=make))
        for present in (f"present.{i}.decoder.value", f"present.{i}.encoder.value"):
            nodes += [
                helper.make_node("ReduceMean", [present], [present + ".mean"], axes=[2], keepdims=1),
                helper.make_node("Transpose", [present + ".mean"], [present + ".mean_t"], perm=[0, 2, 1, 3]),
                helper.make_node("Reshape", [present + ".mean_t", "mean_shape"], [present + ".summary"]),
            ]
            summaries.append(present + ".summary")
    inputs.append(info("use_cache_branch", TensorProto.BOOL, [1]))
    nodes.append(helper.make_node("Sum", ["x"] + summaries, ["h"]))
    nodes.append(helper.make_node("MatMul", ["h", "out_w"], ["logits"]))
    return helper.make_graph(nodes, "decoder", inputs, outputs, initializers)


def save(graph, path):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    model.ir_version = 8
    onnx.checker.check_model(model, full_check=True)
    onnx.save(model, path)


def tokenizer():
    vocab = {}
    for i in range(FIRST_SPECIAL):
        if i == SPACE:
            vocab["\u0120"] = i
        elif i % 3 == 0:
            vocab[f"\u0120w{i}"] = i
        elif i % 3 == 1:
            vocab[f"s{i}"] = i
        else:
            vocab[f"\u00c3\u00a9{i}"] = i  # "é" and the number
    vocab[SPECIALS[0]] = FIRST_SPECIAL
    return {
        "version": "1.0",
        "added_tokens": [{"id": FIRST_SPECIAL + k, "content": c, "special": True} for k, c in enumerate(SPECIALS)],
        "model": {"type": "BPE", "vocab": vocab, "merges": []},
    }


if __name__ == "__main__":
    folder, seed = sys.argv[1], int(sys.argv[2])
    rng = np.random.default_rng(seed)
    os.makedirs(folder, exist_ok=True)
    save(encoder(rng), os.path.join(folder, "encoder.onnx"))
    save(decoder(rng), os.path.join(folder, "decoder.onnx"))
    with open(os.path.join(folder, "tokenizer.json"), "w", encoding="utf-8") as f:
        json.dump(tokenizer(), f, ensure_ascii=False)
