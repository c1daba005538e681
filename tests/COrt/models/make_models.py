#!/usr/bin/python3
"""Writes the small stand-in speech models the voice tests run through the real runtime.

Each has the speech model's interface: input_ids int64 [1, N], style float [1, 256],
speed float [1] -> waveform float [N].
  standin.onnx        waveform[i] = input_ids[0, i] * speed + sum(style)
  piece_limited.onnx  the same, but the run fails unless N is 511 (a full piece)
  hang.onnx           the same after a loop that practically never ends
Run with Debian's python3 (python3-onnx): /usr/bin/python3 make_models.py
"""
import os
import onnx
from onnx import TensorProto, helper

HERE = os.path.dirname(os.path.abspath(__file__))


def interface():
    inputs = [
        helper.make_tensor_value_info("input_ids", TensorProto.INT64, [1, "N"]),
        helper.make_tensor_value_info("style", TensorProto.FLOAT, [1, 256]),
        helper.make_tensor_value_info("speed", TensorProto.FLOAT, [1]),
    ]
    outputs = [helper.make_tensor_value_info("waveform", TensorProto.FLOAT, ["N"])]
    return inputs, outputs


def base_nodes(style_sum="style_sum"):
    return [
        helper.make_node("Cast", ["input_ids"], ["ids_float"], to=TensorProto.FLOAT),
        helper.make_node("Mul", ["ids_float", "speed"], ["scaled"]),
        helper.make_node("ReduceSum", ["style"], ["style_sum"], keepdims=0),
    ]


def save(name, nodes, initializers):
    inputs, outputs = interface()
    graph = helper.make_graph(nodes, name, inputs, outputs, initializers)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    model.ir_version = 8
    onnx.checker.check_model(model, full_check=True)
    onnx.save(model, os.path.join(HERE, name + ".onnx"))


flat = helper.make_tensor("flat", TensorProto.INT64, [1], [-1])

save("standin",
     base_nodes() + [
         helper.make_node("Add", ["scaled", "style_sum"], ["sum"]),
         helper.make_node("Reshape", ["sum", "flat"], ["waveform"]),
     ],
     [flat])

rows = helper.make_tensor("rows", TensorProto.INT64, [2], [-1, 511])
save("piece_limited",
     base_nodes() + [
         helper.make_node("Add", ["scaled", "style_sum"], ["sum"]),
         helper.make_node("Reshape", ["sum", "rows"], ["full_piece"]),
         helper.make_node("Reshape", ["full_piece", "flat"], ["waveform"]),
     ],
     [flat, rows])

body = helper.make_graph(
    [
        helper.make_node("Identity", ["cond_in"], ["cond_out"]),
        helper.make_node("Add", ["value_in", "one"], ["value_out"]),
    ],
    "spin",
    [
        helper.make_tensor_value_info("iteration", TensorProto.INT64, []),
        helper.make_tensor_value_info("cond_in", TensorProto.BOOL, []),
        helper.make_tensor_value_info("value_in", TensorProto.FLOAT, []),
    ],
    [
        helper.make_tensor_value_info("cond_out", TensorProto.BOOL, []),
        helper.make_tensor_value_info("value_out", TensorProto.FLOAT, []),
    ],
    [helper.make_tensor("one", TensorProto.FLOAT, [], [1.0])],
)
save("hang",
     base_nodes() + [
         helper.make_node("Loop", ["trips", "keep_going", "style_sum"], ["spun"], body=body),
         helper.make_node("Add", ["scaled", "spun"], ["sum"]),
         helper.make_node("Reshape", ["sum", "flat"], ["waveform"]),
     ],
     [flat,
      helper.make_tensor("trips", TensorProto.INT64, [], [1 << 62]),
      helper.make_tensor("keep_going", TensorProto.BOOL, [], [True])])
