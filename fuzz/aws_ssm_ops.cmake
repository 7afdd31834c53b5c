# The SSM Run Command readers, the node removal's template edit and the
# IAM policy judge: outside input in, a verdict or a reason out.
velantra_fuzz_target(aws_ssm_reply_fuzz SOURCES aws_ssm_reply_fuzz.cc
                     DEPS kavix_cloud_connectors_aws_sdk)
foreach(target aws_remove_nodes_template_fuzz aws_iam_policy_judge_fuzz)
  velantra_fuzz_target(${target} SOURCES ${target}.cc
                       DEPS kavix_cloud_connectors_aws_ops util_base dep::jsoncpp)
endforeach()
