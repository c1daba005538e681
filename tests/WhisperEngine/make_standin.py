#!/usr/bin/python3
"""Writes a tiny stand-in Whisper model with the real export's interface into a folder.

usage: make_standin.py <folder>
  encoder.onnx          input_features [1, 80, 3000] -> last_hidden_state [1, 1500, 4], every
                        value the mean of the features
  decoder.onnx          the merged decoder of 2 layers, 2 heads of width 3: inputs input_ids,
                        encoder_hidden_states, past_key_values.{0,1}.{decoder,encoder}.{key,value},
                        use_cache_branch; outputs logits [1, L, 14] (L the ids fed, every row
                        the same) and the present.* tensors.
                        The decoder cache grows by the ids fed; the encoder cache is made from
                        the encoder's states on the first step and passed through after.
                        With p the cache length plus the ids fed minus one, and t the last id,
                          next = (SCRIPT[p] + t - FED[p] + 3 - bias) mod 14
                        where bias = floor(-2 * mean(present.0.encoder.key)), 3 for silence.
                        The logits are 10 at `next` and 0 elsewhere.
  decoder_endless.onnx  the same with a script that never ends
  tokenizer.json        14 ids: 0 "ĠHello", 1 "Ġworld", 2 ".", 3 "Ġagain", 4 "Ġcaf", 5 "Ã©",
                        6 "Ġ", 7..9 "a" "b" "c", 10 <|endoftext|>, 11 <|startoftranscript|>,
                        12 <|notimestamps|>, 13 <|en|>
With silence the decoder says "Hello world." (ids 0, 1, 2) and then 10.
Run with Debian's python3 (python3-onnx).
"""
import json
import os
import sys

import onnx
from onnx import TensorProto, helper

VOCAB = 14
LAYERS, HEADS, HEAD, STATES, WIDTH = 2, 2, 3, 1500, 4
# Position p reads FED[p] as the last id and says SCRIPT[p]; the prompt is 11, 12.
FED = [11, 12, 0, 1, 2, 2, 2, 2]
SCRIPT = [12, 0, 1, 2, 10, 10, 10, 10]
ENDLESS = [12, 0, 1, 2, 2, 2, 2, 2]


def encoder():
    graph = helper.make_graph(
        [
            helper.make_node("ReduceMean", ["input_features"], ["mean"], keepdims=1),
            helper.make_node("Expand", ["mean", "shape"], ["last_hidden_state"]),
        ],
        "encoder",
        [helper.make_tensor_value_info("input_features", TensorProto.FLOAT, [1, 80, 3000])],
        [helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT, [1, STATES, WIDTH])],
        [helper.make_tensor("shape", TensorProto.INT64, [3], [1, STATES, WIDTH])],
    )
    return graph


def decoder(script):
    inputs = [
        helper.make_tensor_value_info("input_ids", TensorProto.INT64, [1, "L"]),
        helper.make_tensor_value_info("encoder_hidden_states", TensorProto.FLOAT, [1, "T", WIDTH]),
    ]
    outputs = [helper.make_tensor_value_info("logits", TensorProto.FLOAT, [1, "L", VOCAB])]
    nodes = [
        helper.make_node("Shape", ["input_ids"], ["ids_shape"]),
        helper.make_node("Gather", ["ids_shape", "one"], ["fed_count"], axis=0),
        helper.make_node("Cast", ["input_ids"], ["ids_float"], to=TensorProto.FLOAT),
        helper.make_node("Unsqueeze", ["ids_float", "axes_0_3"], ["ids_4d"]),
        helper.make_node("Reshape", ["fed_count", "one_1d"], ["fed_1d"]),
        helper.make_node("Concat", ["one_1d", "heads_1d", "fed_1d", "head_1d"], ["new_shape"], axis=0),
        helper.make_node("Expand", ["ids_4d", "new_shape"], ["new_kv"]),
    ]
    lengths = []
    for i in range(LAYERS):
        for kind in ("key", "value"):
            past = f"past_key_values.{i}.decoder.{kind}"
            inputs.append(helper.make_tensor_value_info(past, TensorProto.FLOAT, [1, HEADS, "P", HEAD]))
            outputs.append(helper.make_tensor_value_info(f"present.{i}.decoder.{kind}", TensorProto.FLOAT,
                                                         [1, HEADS, "P2", HEAD]))
            nodes.append(helper.make_node("Concat", [past, "new_kv"], [f"present.{i}.decoder.{kind}"], axis=2))
            nodes.append(helper.make_node("Shape", [past], [f"{past}.shape"]))
            nodes.append(helper.make_node("Slice", [f"{past}.shape", "two_1d", "three_1d"], [f"{past}.length"]))
            lengths.append(f"{past}.length")
        for kind in ("key", "value"):
            past = f"past_key_values.{i}.encoder.{kind}"
            present = f"present.{i}.encoder.{kind}"
            inputs.append(helper.make_tensor_value_info(past, TensorProto.FLOAT, [1, HEADS, "E", HEAD]))
            outputs.append(helper.make_tensor_value_info(present, TensorProto.FLOAT, [1, HEADS, "E2", HEAD]))
            keep = helper.make_graph([helper.make_node("Identity", [past], [present + ".kept"])], "keep", [],
                                     [helper.make_tensor_value_info(present + ".kept", TensorProto.FLOAT, None)])
            make = helper.make_graph(
                [
                    helper.make_node("ReduceMean", ["encoder_hidden_states"], [present + ".mean"], keepdims=1),
                    helper.make_node("Unsqueeze", [present + ".mean", "axes_0"], [present + ".mean4"]),
                    helper.make_node("Expand", [present + ".mean4", "cross_shape"], [present + ".made"]),
                ],
                "make", [], [helper.make_tensor_value_info(present + ".made", TensorProto.FLOAT, None)])
            nodes.append(helper.make_node("If", ["use_cache_branch"], [present], then_branch=keep, else_branch=make))
    inputs.append(helper.make_tensor_value_info("use_cache_branch", TensorProto.BOOL, [1]))
    nodes += [
        # The shortest of the fed caches counts, so a layer left out shows.
        helper.make_node("Concat", lengths, ["lengths"], axis=0),
        helper.make_node("ReduceMin", ["lengths"], ["past_length"], keepdims=0),
        helper.make_node("Add", ["past_length", "fed_count"], ["end"]),
        helper.make_node("Sub", ["end", "one"], ["position_raw"]),
        helper.make_node("Min", ["position_raw", "last_position"], ["position"]),
        helper.make_node("Gather", ["script", "position"], ["said"], axis=0),
        helper.make_node("Gather", ["fed", "position"], ["expected"], axis=0),
        helper.make_node("Sub", ["fed_count", "one"], ["last_index"]),
        helper.make_node("Gather", ["input_ids", "last_index"], ["last_2d"], axis=1),
        helper.make_node("Reshape", ["last_2d", "scalar_shape"], ["last"]),
        helper.make_node("ReduceMean", ["present.0.encoder.key"], ["cross_mean"], keepdims=0),
        helper.make_node("Mul", ["cross_mean", "minus_two"], ["scaled"]),
        helper.make_node("Floor", ["scaled"], ["floored"]),
        helper.make_node("Cast", ["floored"], ["bias"], to=TensorProto.INT64),
        helper.make_node("Add", ["said", "last"], ["s1"]),
        helper.make_node("Sub", ["s1", "expected"], ["s2"]),
        helper.make_node("Sub", ["s2", "bias"], ["s3"]),
        helper.make_node("Add", ["s3", "offset"], ["s4"]),
        helper.make_node("Mod", ["s4", "vocab"], ["next"]),
        helper.make_node("Reshape", ["next", "one_one"], ["next_2d"]),
        helper.make_node("OneHot", ["next_2d", "vocab", "hot_values"], ["logits_row"], axis=-1),
        helper.make_node("Concat", ["one_1d", "fed_1d", "vocab_1d"], ["logits_shape"], axis=0),
        helper.make_node("Expand", ["logits_row", "logits_shape"], ["logits"]),
    ]
    initializers = [
        helper.make_tensor("one", TensorProto.INT64, [], [1]),
        helper.make_tensor("one_1d", TensorProto.INT64, [1], [1]),
        helper.make_tensor("heads_1d", TensorProto.INT64, [1], [HEADS]),
        helper.make_tensor("head_1d", TensorProto.INT64, [1], [HEAD]),
        helper.make_tensor("two_1d", TensorProto.INT64, [1], [2]),
        helper.make_tensor("three_1d", TensorProto.INT64, [1], [3]),
        helper.make_tensor("axes_0_3", TensorProto.INT64, [2], [0, 3]),
        helper.make_tensor("axes_0", TensorProto.INT64, [1], [0]),
        helper.make_tensor("cross_shape", TensorProto.INT64, [4], [1, HEADS, STATES, HEAD]),
        helper.make_tensor("last_position", TensorProto.INT64, [], [len(script) - 1]),
        helper.make_tensor("script", TensorProto.INT64, [len(script)], script),
        helper.make_tensor("fed", TensorProto.INT64, [len(FED)], FED),
        helper.make_tensor("scalar_shape", TensorProto.INT64, [0], []),
        helper.make_tensor("one_one", TensorProto.INT64, [2], [1, 1]),
        helper.make_tensor("minus_two", TensorProto.FLOAT, [], [-2.0]),
        helper.make_tensor("offset", TensorProto.INT64, [], [4 * VOCAB + 3]),
        helper.make_tensor("vocab", TensorProto.INT64, [], [VOCAB]),
        helper.make_tensor("vocab_1d", TensorProto.INT64, [1], [VOCAB]),
        helper.make_tensor("hot_values", TensorProto.FLOAT, [2], [0.0, 10.0]),
    ]
    return helper.make_graph(nodes, "decoder", inputs, outputs, initializers)


def save(graph, path):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    model.ir_version = 8
    onnx.checker.check_model(model, full_check=True)
    onnx.save(model, path)


def tokenizer():
    vocab = {"\u0120Hello": 0, "\u0120world": 1, ".": 2, "\u0120again": 3, "\u0120caf": 4, "\u00c3\u00a9": 5,
             "\u0120": 6, "a": 7, "b": 8, "c": 9, "<|endoftext|>": 10}
    added = [(10, "<|endoftext|>"), (11, "<|startoftranscript|>"), (12, "<|notimestamps|>"), (13, "<|en|>")]
    return {
        "version": "1.0",
        "added_tokens": [{"id": i, "content": c, "special": True} for i, c in added],
        "model": {"type": "BPE", "vocab": vocab, "merges": []},
    }


if __name__ == "__main__":
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    save(encoder(), os.path.join(folder, "encoder.onnx"))
    save(decoder(SCRIPT), os.path.join(folder, "decoder.onnx"))
    save(decoder(ENDLESS), os.path.join(folder, "decoder_endless.onnx"))
    with open(os.path.join(folder, "tokenizer.json"), "w", encoding="utf-8") as f:
        json.dump(tokenizer(), f, ensure_ascii=False)
