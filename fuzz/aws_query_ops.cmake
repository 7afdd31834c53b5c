# The AWS query operations' readers of outside input.
foreach(target aws_ec2_query_reply_fuzz aws_iam_kms_reply_fuzz)
  velantra_fuzz_target(${target} SOURCES ${target}.cc DEPS kavix_cloud_connectors_aws_sdk)
endforeach()
velantra_fuzz_target(aws_cidr_arn_fuzz SOURCES aws_cidr_arn_fuzz.cc
  DEPS kavix_cloud_connectors_aws_ops)
